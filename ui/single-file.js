// The single-file view: one legacy file or pasted text in the left panel, its Rust in the
// right one. Translate runs the compile loop in the core, step by step in the status line, with
// every round kept in the round viewer; a clean compile is then checked for behaviour, and the
// differences can be sent back for a fix. Files come in through Open, a drop or a drive's bar,
// and a translation goes out as a crate of its own.
(function () {
  'use strict';
  const page = window.TarnwickPage;
  const { $, invoke, trim, setStatus, setStatusText, statusButton, errorText,
          showDocumentName } = page;
  const input = $('c-input');
  const output = $('rs-output');
  const go = $('go');
  const lang = $('lang');
  const status = $('status');
  const copy = $('copy');
  const usb = $('usb');
  const stop = $('stop');
  const roundsBar = $('rounds');
  const report = $('report');
  const fix = $('fix');

  let mode = 'hosted';
  // The mode the project view translates in is the one chosen here.
  page.mode = () => mode;

  // The translation under way (when it began, what its last step said), each round it has
  // checked ({round, of, passed, draft, output}) and what it ended with.
  let running = null;
  let rounds = [];
  let finalText = '';

  // The settings can turn the behaviour check off; it runs unless they do.
  const behaviourCheckWanted = () => page.behaviourCheck;
  page.translating = () => !!running;

  const clock = (ms) => {
    const s = Math.floor(ms / 1000);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };
  function showProgress() {
    if (!running || !running.step) return;
    setStatusText(currentStep() + ' ' + clock(Date.now() - running.started), 'working');
  }
  const PHASES = {
    reading: 'reading the original…',
    building: 'building both programs…',
    running: 'running both on the same inputs…',
    clippy: 'asking clippy…',
  };
  function onProgress(p) {
    if (!running || !p || typeof p.step !== 'string') return;
    const of = running.roundWord + ' ' + p.round + ' of ' + p.rounds + ' — ';
    if (noteWaitOrReply(p)) {
      // A wait before another try, or a reply: shown with the step it belongs to.
    } else if (p.step === 'behaviour') {
      running.step = 'Behaviour check — ' + (PHASES[p.phase] || '…');
    } else if (p.step === 'asking') {
      // The first thing the user sees stays: the working text, now with the clock.
      running.step = running.working;
    } else if (p.step === 'checking') {
      running.step = of + 'cargo check…';
    } else if (p.step === 'checked') {
      rounds.push({ label: running.roundLabel + p.round, word: running.roundWord,
                    round: p.round, of: p.rounds, passed: !!p.passed, draft: String(p.draft),
                    output: String(p.output) });
      const n = Number(p.errors) || 0;
      running.step = p.passed ? of + 'cargo check passed.'
        : of + 'cargo check found ' + (n === 1 ? '1 error' : n + ' errors') +
          (p.first ? ' (' + p.first + ')' : '') + '; asking for a fix…';
    }
    showProgress();
  }

  // A busy service is waited for with a countdown; a reply cut at the token limit is said so
  // until the next request goes out, and again in the final status.
  const CUT = ' (the reply was cut at the token limit)';
  function noteWaitOrReply(p) {
    if (p.step === 'waiting') {
      const wait = { until: Date.now() + Math.max(0, Number(p.wait) || 0),
                     reason: String(p.reason), attempt: Number(p.attempt),
                     attempts: Number(p.attempts), before: running.wait ? running.wait.before
                                                                          : running.step };
      running.wait = wait;
      running.pending = true;
      // The countdown in whole seconds, a little more often than the clock.
      const timer = setInterval(() => {
        if (!running || running.wait !== wait) clearInterval(timer);
        else showProgress();
      }, 250);
      return true;
    }
    running.wait = null;
    if (p.step === 'replied') {
      running.cut = !!p.cut;
      running.pending = false;
      return true;
    }
    if (p.step === 'checked' && !p.passed) running.pending = true;
    return false;
  }
  function currentStep() {
    const wait = running.wait;
    if (wait) {
      const left = Math.ceil((wait.until - Date.now()) / 1000);
      if (left > 0) {
        return wait.reason + ' — trying again in ' + left + ' s (try ' + wait.attempt + ' of ' +
               wait.attempts + ')…';
      }
      running.wait = null;  // the next try is out
      return wait.before;
    }
    return running.step + (replyWasCut() ? CUT : '');
  }
  // Whether the draft of the last reply, the one that counts now, was cut.
  const replyWasCut = () => !!(running && running.cut && !running.pending);

  // The round buttons under the caption: one per round checked, then the final result.
  function showRounds() {
    if (rounds.length === 0) {
      roundsBar.hidden = true;
      roundsBar.replaceChildren();
      return;
    }
    const buttons = rounds.map((r) => {
      const b = document.createElement('button');
      b.textContent = r.label;
      b.setAttribute('aria-label', r.word + ' ' + r.round);
      b.title = r.word + ' ' + r.round + ': the draft checked and what cargo check said';
      if (!r.passed) b.classList.add('failed');
      b.addEventListener('click', () => showRound(b, r));
      return b;
    });
    const last = document.createElement('button');
    last.textContent = 'Final';
    last.setAttribute('aria-label', 'Final result');
    last.title = 'The final result';
    last.classList.add('on');
    last.addEventListener('click', () => select(last, finalText));
    roundsBar.replaceChildren(...buttons, last);
    roundsBar.hidden = false;
  }
  function select(button, text) {
    for (const b of roundsBar.children) b.classList.toggle('on', b === button);
    output.textContent = text;
  }
  function showRound(button, r) {
    select(button, r.word + ' ' + r.round + ' of ' + r.of + ' — the draft that was checked:\n\n' +
           r.draft + '\n\n— cargo check ' +
           (r.passed ? 'passed' + (r.output ? ', saying:\n\n' + r.output : '.')
                     : 'said:\n\n' + r.output));
  }

  // Work the core does for the page: Translate waits, Stop and Escape are offered, and the
  // status line shows each step with a clock.
  function beginWork(working, roundWord, roundLabel) {
    go.disabled = true;
    stop.hidden = false;
    running = { started: Date.now(), step: '', stopping: false, working, roundWord, roundLabel,
                ticker: setInterval(showProgress, 1000) };
  }
  function endWork() {
    clearInterval(running.ticker);
    running = null;
    stop.hidden = true;
    go.disabled = false;
  }

  // What the last translation was made from, for its behaviour check and its fix.
  let translated = null;

  async function translate() {
    if (go.disabled) return;
    const source = trim(input.value);
    if (!source) {
      setStatus('Paste some C first.', 'err');
      return;
    }
    output.textContent = '';
    rounds = [];
    finalText = '';
    showRounds();
    hideReport();
    translated = null;
    beginWork('Translating & compiling ' +
              (mode === 'local' ? 'locally (private)' : 'via hosted') +
              '… the loop is working.', 'Round', '');
    const sent = translationStarted();
    setStatus('Translating &amp; compiling ' +
              (mode === 'local' ? 'locally (private)' : 'via hosted') +
              '… the loop is working.', 'working');
    const args = { cSource: source, mode, sourceLang: lang.value };
    try {
      if (await runLoop('translate', args)) {
        translationDone(sent, finalText);
        translated = { source, mode, sourceLang: args.sourceLang, sent };
        await checkBehaviour();
      }
    } finally {
      endWork();
    }
  }

  // One compile loop through the core; shows its outcome. Whether it compiled.
  async function runLoop(command, args) {
    let compiled = false;
    try {
      const result = await invoke(command, args);
      finalText = typeof result === 'string' ? result : JSON.stringify(result, null, 2);
      showCompiled();
      compiled = true;
    } catch (error) {
      if (error && typeof error === 'object' && error.stopped === true) {
        finalText = String(error.text);
        setStatus('■ Stopped.');
      } else {
        finalText = typeof error === 'string' ? error : JSON.stringify(error, null, 2);
        setStatus('Could not complete — see the panel.' +
                  (replyWasCut() ? ' The model\'s reply was cut at its token limit, so the ' +
                                   'code is incomplete.' : ''), 'err');
      }
    }
    output.textContent = finalText;
    showRounds();
    return compiled;
  }

  // A clean compile, said so, with a warning when the model's reply was cut at its limit.
  function showCompiled() {
    if (replyWasCut()) {
      setStatus('✦ Compiles cleanly — but the model\'s reply was cut at its token limit, so ' +
                'part of the translation may be missing.', 'warn');
    } else {
      setStatus('✦ Compiles cleanly.', 'ok');
    }
  }

  // The behaviour check of the translation in the panel, and its report under it.
  async function checkBehaviour() {
    if (!translated || !behaviourCheckWanted()) return;
    running.step = 'Behaviour check — starting…';
    showProgress();
    let found;
    try {
      // An opened file's folder comes along: the headers beside it are found there.
      found = await invoke('check_behaviour', { cSource: translated.source,
                                                sourceLang: translated.sourceLang,
                                                rust: finalText,
                                                path: (translated.sent && translated.sent.path) || '' });
    } catch (error) {
      showReport({ summary: typeof error === 'string' ? error : 'The behaviour check failed.' });
      showCompiled();
      return;
    }
    showReport(found);
    if (found && found.stopped) setStatus('■ Stopped — the Rust compiles; its behaviour was not checked.');
    else if (found && found.differences) setStatus('Compiles, but behaves differently — see the report.', 'err');
    else showCompiled();
  }

  function hideReport() {
    report.hidden = true;
    fix.hidden = true;
  }

  function showReport(found) {
    const lines = (found && Array.isArray(found.lines)) ? found.lines : [];
    const safety = (found && Array.isArray(found.safety)) ? found.safety : [];
    const notes = (found && Array.isArray(found.notes)) ? found.notes : [];
    $('report-summary').textContent = String((found && found.summary) || '');
    $('report-lines').replaceChildren(...lines.map((l) => {
      const li = document.createElement('li');
      li.textContent = String(l && l.text);
      if (l && (l.status === 'agrees' || l.status === 'differs')) li.className = l.status;
      return li;
    }), ...notes.map((t) => {
      const li = document.createElement('li');
      li.textContent = String(t);
      li.className = 'note';
      return li;
    }));
    $('report-safety').replaceChildren(...safety.map((t) => {
      const li = document.createElement('li');
      li.textContent = String(t);
      return li;
    }));
    fix.hidden = !(found && found.differences);
    fix.dataset.differences = (found && found.differences) ? String(found.differences) : '';
    report.hidden = false;
  }

  // One more request that shows the model where the Rust behaves differently; its rounds join
  // the viewer, and the check runs again on what comes back.
  async function fixBehaviour() {
    if (go.disabled || !translated || !fix.dataset.differences) return;
    const differences = fix.dataset.differences;
    hideReport();
    beginWork('Asking for a fix of the differences… the loop is working.', 'Fix round', 'F');
    setStatusText(running.working, 'working');
    try {
      if (await runLoop('fix_behaviour', { cSource: translated.source,
                                           sourceLang: translated.sourceLang,
                                           mode: translated.mode, rust: finalText, differences })) {
        translationDone(translated.sent, finalText);
        await checkBehaviour();
      }
    } finally {
      endWork();
    }
  }

  function stopTranslation() {
    if (!running || running.stopping) return;
    running.stopping = true;
    running.step = 'Stopping…';
    showProgress();
    invoke('stop_translation').catch(() => {});
  }

  let copiedTimer = 0;
  function copyOutput() {
    const text = output.textContent;
    if (!text) return;
    navigator.clipboard.writeText(text).then(() => {
      copy.textContent = 'COPIED';
      clearTimeout(copiedTimer);
      copiedTimer = setTimeout(() => { copy.textContent = 'COPY'; }, 1200);
    }).catch(() => {});
  }

  function offerUsbFiles(payload) {
    const files = payload && payload.files;
    if (!Array.isArray(files) || files.length === 0) return;
    const lead = $('usb-lead');
    const count = document.createElement('b');
    count.textContent = String(files.length);
    lead.replaceChildren('△ USB detected — ', count,
                         ' legacy file' + (files.length === 1 ? '' : 's') +
                         ' found. Click one to load it:');
    const chips = files.map((file) => {
      const name = String(file && file.name);
      const chip = document.createElement('button');
      chip.className = 'file';
      chip.textContent = name;
      chip.title = String(file && file.path);
      chip.addEventListener('click', async () => {
        // Large drives send their files by name: an empty content is read on demand.
        let content = typeof file.content === 'string' ? file.content : '';
        if (content === '') {
          try {
            content = await invoke('read_usb_file', { path: String(file && file.path) });
          } catch (error) {
            setStatusText(typeof error === 'string' ? error : 'Could not load ' + name + '.',
                          'err');
            return;
          }
        }
        input.value = typeof content === 'string' ? content : '';
        usb.hidden = true;
        setStatusText('Loaded ' + name + ' — review it, then Translate.');
        input.focus();
      });
      return chip;
    });
    $('usb-files').replaceChildren(...chips);
    usb.hidden = false;
  }


  go.addEventListener('click', translate);
  fix.addEventListener('click', fixBehaviour);
  stop.addEventListener('click', stopTranslation);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && running) {
      e.preventDefault();
      stopTranslation();
    }
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      translate();
    }
  });
  lang.addEventListener('change', () => {
    $('src-label').textContent = 'Legacy ' + lang.options[lang.selectedIndex].text;
  });
  for (const button of document.querySelectorAll('#modes button')) {
    button.addEventListener('click', () => {
      mode = button.dataset.mode;
      for (const other of document.querySelectorAll('#modes button')) {
        other.classList.toggle('on', other === button);
      }
      setStatus(mode === 'local'
        ? '🔒 Local mode — private, keyless. Needs LM Studio running.'
        : '☁ Hosted mode — max quality (uses your key).');
    });
  }
  copy.addEventListener('click', copyOutput);
  $('mark').addEventListener('click', () => {
    const about = $('about');
    about.hidden = !about.hidden;
  });
  $('usb-dismiss').addEventListener('click', () => { usb.hidden = true; });

  page.listen('usb-code-found', offerUsbFiles);
  page.listen('translate-progress', onProgress);

  // Files in, crate out: a legacy file opened or dropped on the window, and a translation
  // saved as a crate of its own.
  const openButton = $('open');
  const saveButton = $('save');
  const inputPanel = input.closest('.panel');
  let opened = null;     // the file in the input: {name, path, content, shown}
  let inputSeen = '';    // the input's text as the user last left it
  let saveable = null;   // the last translation: {fileName, path, language, source, rust}
  let fileBusy = false;  // a chooser is up or a file is being read or written

  // Text put in the input by other means (a drive's file) is no longer the opened file.
  function checkInputSource() {
    if (opened && input.value !== inputSeen) {
      opened = null;
      showDocumentName('');
    }
    inputSeen = input.value;
  }

  function loadSourceFile(file) {
    page.showView('single');
    input.value = file.content;
    opened = { name: file.name, path: file.path, content: file.content, shown: input.value };
    inputSeen = input.value;
    if (file.language && file.language !== lang.value) {
      lang.value = file.language;
      lang.dispatchEvent(new Event('change'));
    }
    showDocumentName(file.name);
    setStatusText('Loaded ' + file.name +
                  (file.language ? ' as ' + lang.options[lang.selectedIndex].text : '') +
                  ' — review it, then Translate.');
    input.focus();
  }

  async function openPath(path) {
    let file;
    try {
      file = await invoke('open_source_file', { path });
    } catch (error) {
      setStatusText(errorText(error, 'Could not open the file.'), 'err');
      return;
    }
    loadSourceFile(file);
  }

  async function openFile() {
    if (fileBusy) return;
    fileBusy = true;
    try {
      const path = await invoke('choose_source_file');
      if (typeof path === 'string' && path) await openPath(path);
    } catch (error) {
      setStatusText(errorText(error, 'Could not open the file.'), 'err');
    } finally {
      fileBusy = false;
    }
  }

  function translationStarted() {
    checkInputSource();
    saveable = null;
    saveButton.disabled = true;
    const fromFile = !!opened && input.value === opened.shown;
    return {
      fileName: opened ? opened.name : '',
      path: opened ? opened.path : '',
      language: lang.value,
      // The file's own bytes while the input shows them unedited: the input turns CR LF
      // line ends into LF.
      source: fromFile ? opened.content : input.value,
    };
  }

  function translationDone(sent, rust) {
    saveable = Object.assign({ rust }, sent);
    saveButton.disabled = false;
  }

  async function writeCrate(crate, folder, ifExists) {
    const done = await invoke('save_crate', {
      folder, fileName: crate.fileName, sourceLang: crate.language,
      source: crate.source, rust: crate.rust, ifExists,
    });
    if (done === 'exists') {
      const name = folder.replace(/\/+$/, '').split('/').pop();
      setStatusText('“' + name + '” already exists. Replace the crate files in it? ' +
                    'Other files stay.');
      statusButton('Replace', () => saveTo(crate, folder, 'replace'));
      statusButton('Cancel', () => setStatusText('Nothing was saved.'));
      return;
    }
    setStatusText('✦ Crate saved to ' + folder, 'ok');
    statusButton('Open folder', () => { invoke('show_folder', { folder }).catch(() => {}); });
  }

  async function saveTo(crate, folder, ifExists) {
    if (fileBusy) return;
    fileBusy = true;
    try {
      if (!folder) {
        folder = await invoke('choose_crate_folder',
                              { fileName: crate.fileName, near: crate.path });
      }
      if (typeof folder === 'string' && folder) await writeCrate(crate, folder, ifExists);
    } catch (error) {
      setStatusText(errorText(error, 'Could not save the crate.'), 'err');
    } finally {
      fileBusy = false;
    }
  }

  function saveCrate() {
    if (saveable) saveTo(saveable, '', 'ask');
  }

  openButton.addEventListener('click', openFile);
  saveButton.addEventListener('click', saveCrate);
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
    const key = e.key.toLowerCase();
    if (key !== 'o' && key !== 's') return;
    e.preventDefault();
    if (e.repeat) return;
    if (key === 'o') openFile();
    else saveCrate();
  });
  // An edit is the user's own; a change seen before one is not.
  input.addEventListener('beforeinput', checkInputSource);
  input.addEventListener('input', () => { inputSeen = input.value; });
  input.addEventListener('focus', checkInputSource);
  usb.addEventListener('click', checkInputSource);
  page.listen('file-drag', (dragging) => {
    inputPanel.classList.toggle('dropping', !!dragging);
  });
  // A dropped folder is a project: the project view opens it.
  page.listen('file-dropped', (payload) => {
    const drop = payload || {};
    if (typeof drop.folder === 'string' && page.openProject) page.openProject(drop.folder);
    else if (typeof drop.path === 'string') openPath(drop.path);
    else setStatusText(errorText(drop.error, 'Could not open the file.'), 'err');
  });
})();
