// The key box and the settings under it: where the hosted key is kept and saving it, the local
// server's address and its models, the hosted model and the behaviour check.
(function () {
  'use strict';
  const page = window.TarnwickPage;
  const { $, invoke, trim, setStatus, setStatusText } = page;
  const status = $('status');
  const gear = $('gear');
  const keybox = $('keybox');
  const keyinput = $('keyinput');
  const keyPlace = $('key-place');

  function refreshKeyBadge() {
    return invoke('has_key').then((has) => {
      gear.textContent = has ? '⚙ Key ✓' : '⚙ Key';
      gear.classList.toggle('saved', !!has);
    }).catch(() => {});
  }

  // Where the key is kept: the keyring, or the key file and its path.
  function refreshKeyPlace() {
    return invoke('key_place').then((kept) => {
      const text = kept && typeof kept.text === 'string' ? kept.text : '';
      keyPlace.textContent = text;
      keyPlace.hidden = !text;
    }).catch(() => {});
  }

  // The keyring may take its time (its unlock prompt is the desktop's): one save at a time.
  let savingKey = false;
  async function saveKey() {
    if (savingKey) return;
    const key = trim(keyinput.value);
    if (!key) {
      setStatus('Paste your key first.', 'err');
      return;
    }
    savingKey = true;
    setStatus('Saving your key…');
    try {
      await invoke('save_key', { key });
    } catch (error) {
      setStatusText(typeof error === 'string' ? error : 'Could not save key.', 'err');
      refreshKeyPlace();
      return;
    } finally {
      savingKey = false;
    }
    keyinput.value = '';
    keybox.hidden = true;
    refreshKeyPlace();
    await refreshKeyBadge();
    setStatus('✦ Key saved — Hosted mode is ready.', 'ok');
  }


  // The settings under the key: the local server's address and the models. Each is saved
  // with its own button; an empty field means the default shown in it.
  const localUrl = $('local-url');
  const localModel = $('local-model');
  const hostedModel = $('hosted-model');
  const modelList = $('local-models');
  const urlWarning = $('local-url-warning');
  const settingsNotice = $('settings-notice');
  let settingsNow = null;     // as the core last gave them
  let settingsEdited = false;  // typed into since the panel opened
  let probeSeq = 0;
  let probeTimer = 0;
  let savingSettings = false;

  const farAway = (host) => '⚠ ' + host + ' is not on this computer or a private network: ' +
                            'in Local mode your code is sent to that server.';

  function showSettings(s, fill) {
    settingsNow = s;
    const defaults = (s && s.defaults) || {};
    if (defaults.localUrl) localUrl.placeholder = String(defaults.localUrl);
    if (defaults.localModel) localModel.placeholder = String(defaults.localModel);
    if (defaults.hostedModel) hostedModel.placeholder = String(defaults.hostedModel);
    if (fill) {
      localUrl.value = String(s.localUrl || '');
      localModel.value = String(s.localModel || '');
      hostedModel.value = String(s.hostedModel || '');
      $('behaviour-check').checked = s.behaviourCheck !== false;
      $('behaviour-inputs').value = String(s.behaviourInputs || '');
    }
    page.behaviourCheck = s.behaviourCheck !== false;
    settingsNotice.textContent = s.notice ? '⚠ ' + s.notice : '';
    settingsNotice.hidden = !s.notice;
  }

  // Once at load: a damaged settings file is said at once.
  function refreshSettings() {
    return invoke('get_settings').then((s) => {
      if (!s || typeof s !== 'object') return;
      showSettings(s, !settingsEdited);
      if (s.notice && !status.textContent) setStatusText('⚠ ' + s.notice, 'warn');
    }).catch(() => {});
  }

  async function openSettings() {
    settingsEdited = false;
    let s;
    try {
      s = await invoke('get_settings');
    } catch (error) {
      return;
    }
    if (!s || typeof s !== 'object' || keybox.hidden) return;
    showSettings(s, !settingsEdited);
    probeLocalServer();
  }

  // The models the typed address's server offers, and a warning when it is far away. A
  // server that does not answer is no error: the model is then typed.
  async function probeLocalServer() {
    clearTimeout(probeTimer);
    const seq = ++probeSeq;
    let found = null;
    try {
      found = await invoke('probe_local_server', { localUrl: trim(localUrl.value) });
    } catch (error) {
      found = null;
    }
    if (seq !== probeSeq) return;
    offerModels(found && Array.isArray(found.models) ? found.models.map(String) : []);
    let warning = '';
    if (found && found.valid === false) {
      warning = 'The address must begin with http:// or https://.';
    } else if (found && found.private === false) {
      warning = farAway(String(found.host));
    }
    urlWarning.textContent = warning;
    urlWarning.hidden = !warning;
  }

  function offerModels(models) {
    if (models.length === 0) {
      modelList.hidden = true;
      modelList.replaceChildren();
      return;
    }
    const first = new Option('Models on this server (' + models.length + ')', '');
    first.disabled = true;
    modelList.replaceChildren(first, ...models.map((m) => new Option(m, m)));
    matchModelList();
    modelList.hidden = false;
  }
  function matchModelList() {
    const i = [...modelList.options].findIndex((o) => o.value && o.value === trim(localModel.value));
    modelList.selectedIndex = Math.max(i, 0);
  }

  async function saveSettings() {
    if (savingSettings) return;
    savingSettings = true;
    let s;
    try {
      s = await invoke('save_settings', { localUrl: trim(localUrl.value),
                                          localModel: trim(localModel.value),
                                          hostedModel: trim(hostedModel.value),
                                          behaviourCheck: String($('behaviour-check').checked),
                                          behaviourInputs: trim($('behaviour-inputs').value) });
    } catch (error) {
      setStatusText(typeof error === 'string' ? error : 'Could not save the settings.', 'err');
      return;
    } finally {
      savingSettings = false;
    }
    showSettings(s, true);
    keybox.hidden = true;
    gear.focus();
    if (s.localPrivate === false) {
      setStatusText('✦ Settings saved. ' + farAway(String(s.localHost)), 'warn');
    } else {
      setStatus('✦ Settings saved.', 'ok');
    }
  }

  $('behaviour-check').addEventListener('change', () => { settingsEdited = true; });
  for (const field of [localUrl, localModel, hostedModel, $('behaviour-inputs')]) {
    field.addEventListener('input', () => { settingsEdited = true; });
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        saveSettings();
      }
    });
  }
  localUrl.addEventListener('input', () => {
    clearTimeout(probeTimer);
    probeTimer = setTimeout(probeLocalServer, 500);
  });
  localUrl.addEventListener('change', probeLocalServer);
  localModel.addEventListener('input', matchModelList);
  modelList.addEventListener('change', () => {
    if (!modelList.value) return;
    localModel.value = modelList.value;
    settingsEdited = true;
  });


  refreshKeyBadge().then(refreshSettings);

  gear.addEventListener('click', () => {
    if (!keybox.hidden) {
      keybox.hidden = true;
      return;
    }
    keybox.hidden = false;
    keyinput.focus();
  });
  $('keysave').addEventListener('click', saveKey);

  // After the key box's own handlers: the settings load once it is open, and Local mode's
  // status warns when its server is far away.
  $('settings-save').addEventListener('click', saveSettings);
  gear.addEventListener('click', () => {
    if (keybox.hidden) return;
    refreshKeyPlace();
    openSettings();
  });
  new MutationObserver(() => {
    gear.setAttribute('aria-expanded', String(!keybox.hidden));
  }).observe(keybox, { attributes: true, attributeFilter: ['hidden'] });
  // Escape closes the panel, unless a translation runs and the focus is elsewhere: then it
  // stops the translation, as always.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || keybox.hidden) return;
    if (page.translating() && !keybox.contains(document.activeElement)) return;
    e.preventDefault();
    e.stopPropagation();
    keybox.hidden = true;
    gear.focus();
  }, true);
  for (const button of document.querySelectorAll('#modes button')) {
    button.addEventListener('click', () => {
      if (button.dataset.mode === 'local' && settingsNow && settingsNow.localPrivate === false) {
        setStatusText('⚠ Local mode sends your code to ' + String(settingsNow.localHost) +
                      ', which is not on this computer or a private network. Change it under ⚙.',
                      'warn');
      }
    });
  }
})();
