// The project view: a whole folder translated unit by unit into one crate. It lists the files
// and their units with each unit's status, counts them per status, shows the run's progress
// with its time and an estimate, starts, stops and resumes the run, and shows one unit: its C
// beside its Rust, its rounds, its behaviour line, its tokens and cost.
//
// The core sends the run's changes as `project-run` events, each a batch of changes gathered
// over a few tens of milliseconds; the page applies a batch to its model at once and draws at
// the next frame, and only the rows in sight exist, so ten thousand units stay light.
(function () {
  'use strict';
  const page = window.TarnwickPage;
  const { $, invoke, trim, setStatus, setStatusText, errorText, showDocumentName } = page;

  // The core's statuses, in its order, and how the page names them.
  const STATUSES = ['pending', 'working', 'translated', 'failed', 'agrees', 'differs',
                    'not_checked'];
  const STATUS_WORDS = {
    pending: 'pending', working: 'working', translated: 'compiled', failed: 'failed (stub)',
    agrees: 'agrees', differs: 'differs', not_checked: 'not checked',
  };
  const FINISHED = new Set(['translated', 'failed', 'agrees', 'differs', 'not_checked']);
  const ROW_HEIGHT = 26;  // as .row in project-view.css
  const OVERSCAN = 8;     // rows drawn beyond the visible ones, above and below

  const list = $('unit-list');
  const rowsBox = $('unit-rows');
  const translateButton = $('project-translate');
  const stopButton = $('project-stop');
  const resumeButton = $('project-resume');
  const filter = $('project-filter');
  const search = $('project-search');

  // The project shown ({source, name, out}), its units by name ({name, file, status, round,
  // reason, tokensIn, tokensOut}) and its files in the order they came, each with its units.
  let project = null;
  const units = new Map();
  const files = new Map();
  const counts = Object.fromEntries(STATUSES.map((s) => [s, 0]));
  let total = 0;
  // The run under way: when it began and how many units it has finished; null when none runs.
  let run = null;
  let stoppedBefore = false;  // the last run stopped, or an earlier one left units unfinished
  let chosen = null;          // the unit whose detail shows
  let rows = [];              // what the list shows now: {file} or {unit}, in order
  let rowsStale = true;
  let active = -1;            // the keyboard's row, an index into `rows`
  let frame = 0;
  // What the run would send, as the core reckons it from the project read at once: the estimate
  // ({toSend, tokensIn, tokensOut, cost, priced, time, ...}), each unit's own ({tokensIn,
  // tokensOut}) by name, and what the user leaves out: files and function ids, sent with the run.
  let plan = null;
  const estimates = new Map();
  const functionFile = new Map();  // function id -> its file
  const leftOut = new Set();
  let previewSeq = 0;
  let listed = false;  // the project's own units are listed, so they can be ticked

  const statusWord = (unit) =>
    unit.status === 'working' && unit.round > 0 ? 'working, round ' + unit.round
                                                : STATUS_WORDS[unit.status] || unit.status;
  const finishedCount = () => STATUSES.reduce((n, s) => n + (FINISHED.has(s) ? counts[s] : 0), 0);
  const clock = (ms) => {
    const s = Math.floor(ms / 1000);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };

  // -- the model

  function clearUnits() {
    units.clear();
    files.clear();
    for (const s of STATUSES) counts[s] = 0;
    total = 0;
    chosen = null;
    active = -1;
    rowsStale = true;
  }

  // Takes one unit's change; a unit not seen before joins the end of its file.
  function applyUnit(u) {
    const name = String(u.unit !== undefined ? u.unit : u.name);
    const status = STATUSES.includes(u.status) ? u.status : 'pending';
    let unit = units.get(name);
    if (!unit) {
      const file = String(u.file || '');
      unit = { name, file, status, round: 0, reason: '', tokensIn: 0, tokensOut: 0, ids: [] };
      units.set(name, unit);
      if (!files.has(file)) files.set(file, []);
      files.get(file).push(name);
      counts[status] += 1;
      rowsStale = true;
    } else if (unit.status !== status) {
      counts[unit.status] -= 1;
      counts[status] += 1;
      if (run && !FINISHED.has(unit.status) && FINISHED.has(status)) run.finished += 1;
      // A filter may take the unit in or out.
      if (filter.value !== 'all') rowsStale = true;
    }
    unit.status = status;
    unit.round = Number(u.round) || 0;
    if (typeof u.reason === 'string') unit.reason = u.reason;
    unit.tokensIn = Number(u.tokensIn) || unit.tokensIn;
    unit.tokensOut = Number(u.tokensOut) || unit.tokensOut;
    return unit;
  }

  // Whether the run leaves the unit out: its file, or every one of its functions, is.
  function isLeftOut(unit) {
    if (leftOut.has(unit.file)) return true;
    return unit.ids.length > 0 &&
           unit.ids.every((id) => leftOut.has(id) || leftOut.has(functionFile.get(id)));
  }

  // Ticks a file or a unit in or out of the run; a unit whose file is out goes with it.
  function toggleLeftOut(r) {
    if (run || !listed) return;
    if (r.file !== undefined) {
      if (!leftOut.delete(r.file)) leftOut.add(r.file);
    } else {
      const unit = units.get(r.unit);
      if (leftOut.has(unit.file)) return;
      if (unit.ids.length === 0) {
        if (!leftOut.delete(unit.file)) leftOut.add(unit.file);
      } else if (isLeftOut(unit)) {
        for (const id of unit.ids) leftOut.delete(id);
      } else {
        for (const id of unit.ids) leftOut.add(id);
      }
    }
    drawRows();
    preview();
  }

  // Reads the project at once, off the page's thread, and lists its files and units (pending,
  // after any an earlier run recorded); then reckons what the run would send.
  async function listUnits() {
    if (!project) return;
    const source = project.source;
    let answer;
    try {
      answer = await invoke('project_units', { folder: source });
    } catch (error) {
      drawPlan(errorText(error, 'Could not read the project.'));
      return;
    }
    if (!project || project.source !== source || !answer) return;
    for (const f of Array.isArray(answer.functions) ? answer.functions : []) {
      functionFile.set(String(f.id), String(f.file));
    }
    for (const f of Array.isArray(answer.files) ? answer.files : []) {
      if (!files.has(String(f))) files.set(String(f), []);
    }
    for (const u of Array.isArray(answer.units) ? answer.units : []) {
      const name = String(u.unit);
      const unit = units.has(name) ? units.get(name)
                                   : applyUnit({ unit: name, file: u.file, status: 'pending' });
      unit.ids = Array.isArray(u.ids) ? u.ids.map(String) : [];
    }
    total = Math.max(total, units.size);
    listed = true;
    rowsStale = true;
    draw();
    preview();
  }

  // The estimate of what the run would send, again whenever what is left out changes, the
  // latest answer winning.
  async function preview() {
    if (!project) return;
    const seq = ++previewSeq;
    const source = project.source;
    drawPlan('Reckoning what the run would send…');
    let answer;
    try {
      answer = await invoke('preview_project', { folder: source, mode: page.mode(),
                                                 leftOut: JSON.stringify([...leftOut]) });
    } catch (error) {
      if (seq === previewSeq) drawPlan(errorText(error, 'Could not reckon the run.'));
      return;
    }
    if (seq !== previewSeq || !project || project.source !== source || !answer) return;
    estimates.clear();
    for (const u of Array.isArray(answer.units) ? answer.units : []) {
      estimates.set(String(u.unit), { tokensIn: Number(u.tokensIn) || 0,
                                      tokensOut: Number(u.tokensOut) || 0 });
    }
    plan = answer.estimate || {};
    drawPlan();
  }

  const number = (n) => Number(n || 0).toLocaleString('en-US');
  function drawPlan(text) {
    const box = $('project-plan');
    if (text !== undefined || !plan) {
      box.textContent = text || '';
      return;
    }
    const cost = plan.priced === false ? 'no price for the model in the settings'
                                       : '$' + Number(plan.cost || 0).toFixed(4);
    box.textContent = 'Would send ' + number(plan.toSend) + ' of ' + number(plan.units) +
      ' units (' + number(plan.functions) + ' functions in ' + number(plan.files) + ' files)' +
      (Number(plan.leftOut) > 0 ? ', ' + number(plan.leftOut) + ' left out' : '') +
      ' — about ' + number(plan.tokensIn) + ' tokens in, ' + number(plan.tokensOut) +
      ' out — ' + cost + ' — ' + String(plan.time || '');
  }

  // What applying and drawing cost, for the benchmark: batches taken, and the time spent in
  // them and in drawing (all and the longest), in milliseconds.
  const costs = { batches: 0, events: 0, applyMs: 0, maxApplyMs: 0, draws: 0, drawMs: 0,
                  maxDrawMs: 0 };

  // One batch of the run's changes, as the core sends them.
  function applyBatch(batch) {
    const began = performance.now();
    applyBatchNow(batch);
    const took = performance.now() - began;
    costs.batches += 1;
    costs.events += batch && Array.isArray(batch.events) ? batch.events.length : 0;
    costs.applyMs += took;
    costs.maxApplyMs = Math.max(costs.maxApplyMs, took);
  }

  function applyBatchNow(batch) {
    if (!project || !batch || !Array.isArray(batch.events)) return;
    if (batch.out !== undefined && batch.out !== project.out) return;  // another project's run
    let chosenChanged = false;
    for (const e of batch.events) {
      if (!e) continue;
      if (e.kind === 'planned') {
        total = Number(e.total) || 0;
        for (const u of Array.isArray(e.units) ? e.units : []) applyUnit(u);
      } else if (e.kind === 'unit') {
        const unit = applyUnit(e);
        if (unit.name === chosen && FINISHED.has(unit.status)) chosenChanged = true;
      } else if (e.kind === 'finished') {
        stoppedBefore = !!e.stopped;
      }
    }
    total = Math.max(total, units.size);
    if (chosenChanged) showUnit(chosen);
    draw();
  }

  // -- drawing, once per frame at most

  function draw() {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const began = performance.now();
      drawNow();
      const took = performance.now() - began;
      costs.draws += 1;
      costs.drawMs += took;
      costs.maxDrawMs = Math.max(costs.maxDrawMs, took);
    });
  }

  function drawNow() {
    if (rowsStale) buildRows();
    drawRows();
    drawCounts();
    drawProgress();
  }

  const wanted = (unit, only, words) =>
    (only === 'all' || unit.status === only) &&
    (!words || unit.name.toLowerCase().includes(words));

  function buildRows() {
    rowsStale = false;
    const only = filter.value;
    const words = trim(search.value).toLowerCase();
    const activeName = rows[active] && rows[active].unit;
    rows = [];
    for (const [file, names] of files) {
      const shown = names.filter((n) => wanted(units.get(n), only, words));
      if (shown.length === 0) continue;
      rows.push({ file, count: shown.length });
      for (const n of shown) rows.push({ unit: n });
    }
    active = activeName ? rows.findIndex((r) => r.unit === activeName) : -1;
    rowsBox.style.height = rows.length * ROW_HEIGHT + 'px';
    const empty = $('unit-list-empty');
    empty.hidden = rows.length > 0;
    empty.textContent = units.size === 0
      ? (run || (project && !listed) ? 'Reading the project…' : 'The project has no units.')
      : 'No unit matches.';
  }

  // Only the rows in sight (and a few around them) are elements; they are reused as the list
  // scrolls.
  function drawRows() {
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_HEIGHT) - OVERSCAN);
    const seen = Math.ceil((list.clientHeight || 400) / ROW_HEIGHT) + 2 * OVERSCAN;
    const last = Math.min(rows.length, first + seen);
    while (rowsBox.children.length > last - first) rowsBox.lastChild.remove();
    while (rowsBox.children.length < last - first) {
      const row = document.createElement('div');
      row.setAttribute('role', 'option');
      const keep = document.createElement('input');
      keep.type = 'checkbox';
      keep.className = 'keep';
      keep.tabIndex = -1;
      const name = document.createElement('span');
      name.className = 'name';
      const state = document.createElement('span');
      state.className = 'state';
      row.append(keep, name, state);
      rowsBox.appendChild(row);
    }
    for (let i = first; i < last; i++) drawRow(rowsBox.children[i - first], i);
    const activeRow = active >= first && active < last ? 'unit-row-' + active : '';
    if (activeRow) list.setAttribute('aria-activedescendant', activeRow);
    else list.removeAttribute('aria-activedescendant');
  }

  function drawRow(row, i) {
    const r = rows[i];
    row.id = 'unit-row-' + i;
    row.dataset.index = String(i);
    row.style.top = i * ROW_HEIGHT + 'px';
    const [keep, name, state] = row.children;
    keep.hidden = !listed;
    keep.disabled = !!run;
    if (r.file !== undefined) {
      keep.checked = !leftOut.has(r.file);
      keep.setAttribute('aria-label', 'Send ' + (r.file || '(project)'));
      row.className = 'row file' + (keep.checked ? '' : ' left');
      name.textContent = r.file || '(project)';
      state.textContent = r.count === 1 ? '1 unit' : r.count + ' units';
      state.className = 'state';
      row.setAttribute('aria-label', 'File ' + (r.file || '(project)') + ', ' + state.textContent);
      row.setAttribute('aria-disabled', 'true');
      row.removeAttribute('aria-selected');
      return;
    }
    const unit = units.get(r.unit);
    const left = isLeftOut(unit);
    const word = left && !FINISHED.has(unit.status) ? 'left out' : statusWord(unit);
    keep.checked = !left;
    keep.disabled = !!run || leftOut.has(unit.file);
    keep.setAttribute('aria-label', 'Send ' + unit.name);
    row.className = 'row unit' + (i === active ? ' active' : '') +
                    (unit.name === chosen ? ' chosen' : '') + (left ? ' left' : '');
    name.textContent = unit.name;
    state.textContent = word;
    state.className = 'state st-' + unit.status;
    row.setAttribute('aria-label', unit.name + ', ' + word);
    row.removeAttribute('aria-disabled');
    row.setAttribute('aria-selected', String(unit.name === chosen));
  }

  function drawCounts() {
    const box = $('project-counts');
    if (box.children.length !== STATUSES.length) {
      box.replaceChildren(...STATUSES.map((s) => {
        const chip = document.createElement('span');
        chip.className = 'count st-' + s;
        chip.id = 'count-' + s;
        chip.setAttribute('role', 'status');
        chip.append(STATUS_WORDS[s] + ' ', document.createElement('b'));
        return chip;
      }));
    }
    for (const s of STATUSES) {
      const chip = $('count-' + s);
      const n = String(counts[s]);
      if (chip.lastChild.textContent !== n) chip.lastChild.textContent = n;
      chip.setAttribute('aria-label', STATUS_WORDS[s] + ': ' + n);
    }
  }

  function drawProgress() {
    const done = finishedCount();
    const bar = $('project-bar');
    bar.setAttribute('aria-valuemax', String(total));
    bar.setAttribute('aria-valuenow', String(done));
    $('project-bar-fill').style.width = total > 0 ? (100 * done / total) + '%' : '0';
    $('project-done').textContent = total > 0 ? done + ' of ' + total + ' units finished' : '';
    if (!run) {
      $('project-elapsed').textContent = '';
      $('project-estimate').textContent = '';
      return;
    }
    const elapsed = Date.now() - run.started;
    $('project-elapsed').textContent = 'Elapsed ' + clock(elapsed);
    const left = total - done;
    $('project-estimate').textContent =
      run.finished > 0 && left > 0 ? 'about ' + clock(elapsed / run.finished * left) + ' left' : '';
  }

  // -- the list, by mouse and keyboard

  function moveTo(i) {
    if (rows.length === 0) return;
    i = Math.max(0, Math.min(rows.length - 1, i));
    active = i;
    const top = i * ROW_HEIGHT;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + ROW_HEIGHT > list.scrollTop + list.clientHeight) {
      list.scrollTop = top + ROW_HEIGHT - list.clientHeight;
    }
    drawRows();
  }

  // The next unit row from `i` in direction `step`, past file rows.
  function unitRowFrom(i, step) {
    for (let j = i; j >= 0 && j < rows.length; j += step) if (rows[j].unit) return j;
    return active;
  }

  list.addEventListener('scroll', () => drawRows());
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.row');
    if (!row) return;
    const i = Number(row.dataset.index);
    if (e.target.classList.contains('keep')) {
      e.preventDefault();
      if (rows[i]) toggleLeftOut(rows[i]);
      return;
    }
    if (!rows[i] || !rows[i].unit) return;
    active = i;
    list.focus();
    showUnit(rows[i].unit);
  });
  list.addEventListener('keydown', (e) => {
    const screenful = Math.max(1, Math.floor(list.clientHeight / ROW_HEIGHT) - 1);
    const moves = {
      ArrowDown: () => unitRowFrom(active + 1, 1),
      ArrowUp: () => unitRowFrom(Math.max(0, active - 1), -1),
      PageDown: () => unitRowFrom(Math.min(rows.length - 1, active + screenful), 1),
      PageUp: () => unitRowFrom(Math.max(0, active - screenful), -1),
      Home: () => unitRowFrom(0, 1),
      End: () => unitRowFrom(rows.length - 1, -1),
    };
    if (moves[e.key]) {
      e.preventDefault();
      moveTo(moves[e.key]());
    } else if (e.key === 'x' && rows[active]) {
      e.preventDefault();
      toggleLeftOut(rows[active]);
    } else if ((e.key === 'Enter' || e.key === ' ') && rows[active] && rows[active].unit) {
      e.preventDefault();
      showUnit(rows[active].unit);
    }
  });
  list.addEventListener('focus', () => {
    if (active < 0) moveTo(unitRowFrom(0, 1));
  });
  filter.addEventListener('change', () => { rowsStale = true; list.scrollTop = 0; draw(); });
  search.addEventListener('input', () => { rowsStale = true; list.scrollTop = 0; draw(); });

  // -- one unit

  let unitSeq = 0;
  async function showUnit(name) {
    const unit = units.get(name);
    if (!unit || !project) return;
    chosen = name;
    drawRows();
    const seq = ++unitSeq;
    $('unit-title').textContent = name + (unit.file ? ' — ' + unit.file : '');
    let detail = null;
    try {
      detail = await invoke('project_unit', { out: project.out, unit: name,
                                                   mode: page.mode() });
    } catch (error) {
      detail = null;  // not written yet: what the events said is shown
    }
    if (seq !== unitSeq) return;
    showDetail(unit, detail || {});
  }

  function showDetail(unit, d) {
    const status = STATUSES.includes(d.status) ? d.status : unit.status;
    const reason = typeof d.reason === 'string' ? d.reason : unit.reason;
    $('unit-c').textContent = typeof d.c === 'string' && d.c ? d.c : '(the C is not recorded yet)';
    const finalRust = typeof d.rust === 'string' ? d.rust : '';
    $('unit-rust').textContent = finalRust || '(no Rust yet)';
    $('unit-status').textContent = 'Status: ' + statusWord({ status, round: unit.round }) +
                                   (reason ? ' — ' + reason : '');
    $('unit-behaviour').textContent = 'Behaviour: ' + (d.behaviour ? String(d.behaviour)
                                                                   : 'not checked yet');
    const tokensIn = Number(d.tokensIn) || 0;
    const tokensOut = Number(d.tokensOut) || 0;
    const estimate = estimates.get(unit.name);
    $('unit-tokens').textContent = 'Tokens: ' + tokensIn + ' in, ' + tokensOut + ' out — ' +
                                   (Number(d.cost) > 0 ? '$' + Number(d.cost).toFixed(4)
                                                       : 'no cost') +
      (estimate ? ' (estimate: ' + estimate.tokensIn + ' in, ' + estimate.tokensOut + ' out)'
                : '');
    showRounds(Array.isArray(d.rounds) ? d.rounds : [], finalRust);
  }

  // The unit's rounds in the round viewer: each draft with what cargo check said, then the
  // Rust the crate keeps.
  function showRounds(rounds, finalRust) {
    const bar = $('unit-rounds');
    const rust = $('unit-rust');
    if (rounds.length === 0) {
      bar.hidden = true;
      bar.replaceChildren();
      return;
    }
    const select = (button, text) => {
      for (const b of bar.children) b.classList.toggle('on', b === button);
      rust.textContent = text;
    };
    const buttons = rounds.map((r, i) => {
      const b = document.createElement('button');
      const n = i + 1;
      b.textContent = String(n);
      b.setAttribute('aria-label', 'Round ' + n);
      b.title = 'Round ' + n + ': the draft checked and what cargo check said';
      if (!r.passed) b.classList.add('failed');
      b.addEventListener('click', () => select(b, 'Round ' + n + ' of ' + rounds.length +
        ' — the draft that was checked:\n\n' + String(r.draft) + '\n\n— cargo check ' +
        (r.passed ? 'passed.' : 'said:\n\n' + String(r.errors))));
      return b;
    });
    const last = document.createElement('button');
    last.textContent = 'Final';
    last.setAttribute('aria-label', 'Final result');
    last.title = 'The Rust the crate keeps';
    last.classList.add('on');
    last.addEventListener('click', () => select(last, finalRust || '(no Rust yet)'));
    bar.replaceChildren(...buttons, last);
    bar.hidden = false;
  }

  function clearDetail() {
    $('unit-title').textContent = 'No unit chosen';
    for (const id of ['unit-c', 'unit-rust', 'unit-status', 'unit-behaviour', 'unit-tokens']) {
      $(id).textContent = '';
    }
    showRounds([], '');
  }

  // -- the project and its run

  function showButtons() {
    const ready = !!project;
    translateButton.hidden = !!run;
    translateButton.disabled = !ready;
    stopButton.hidden = !run;
    resumeButton.hidden = !!run || !stoppedBefore;
    $('project-out-choose').disabled = !!run;
    $('project-open-out').disabled = !(project && project.out && project.outExists);
    $('project-open-report').disabled = !(project && project.out);
  }

  function showPlaces() {
    $('project-name').textContent = project.name;
    $('project-source').textContent = project.source;
    $('project-out').textContent = project.out || 'no output folder yet';
  }

  function takeUnits(listed) {
    clearUnits();
    for (const u of Array.isArray(listed) ? listed : []) applyUnit(u);
    total = units.size;
    stoppedBefore = units.size > 0 && finishedCount() < units.size;
  }

  function showProject(opened) {
    project = { source: String(opened.source), name: String(opened.name),
                out: typeof opened.out === 'string' ? opened.out : '',
                outExists: !!opened.outExists };
    leftOut.clear();
    estimates.clear();
    functionFile.clear();
    plan = null;
    listed = false;
    takeUnits(opened.units);
    clearDetail();
    showPlaces();
    showButtons();
    page.showView('project');
    showDocumentName(project.name);
    if (typeof opened.outProblem === 'string') {
      setStatusText(opened.outProblem, 'err');
    } else {
      setStatusText('Opened the project ' + project.name +
                    (project.out ? '.' : ' — Translate project asks where its crate goes.'));
    }
    list.scrollTop = 0;
    drawPlan('');
    drawNow();
    refreshRecent();
    listUnits();
  }

  async function openProject(folder) {
    if (run) {
      setStatus('A project run is under way: stop it first.', 'err');
      return;
    }
    let opened;
    try {
      opened = await invoke('open_project', { folder });
    } catch (error) {
      setStatusText(errorText(error, 'Could not open the folder.'), 'err');
      refreshRecent();
      return;
    }
    if (opened && typeof opened === 'object') showProject(opened);
  }
  page.openProject = openProject;

  let choosing = false;
  async function chooseProject() {
    if (choosing) return;
    choosing = true;
    try {
      const folder = await invoke('choose_project_folder');
      if (typeof folder === 'string' && folder) await openProject(folder);
    } catch (error) {
      setStatusText(errorText(error, 'Could not open the folder.'), 'err');
    } finally {
      choosing = false;
    }
  }

  // Asks where the crate goes, and remembers it for the project. Whether one was chosen.
  async function chooseOutput() {
    if (choosing || run || !project) return false;
    choosing = true;
    try {
      const out = await invoke('choose_project_output', { folder: project.source,
                                                         name: project.name });
      if (typeof out !== 'string' || !out) return false;
      const kept = await invoke('set_project_output', { folder: project.source, out });
      project.out = String(kept.out);
      project.outExists = !!kept.outExists;
      takeUnits(kept.units);
      clearDetail();
      showPlaces();
      showButtons();
      drawNow();
      listUnits();
      return true;
    } catch (error) {
      setStatusText(errorText(error, 'Could not use that folder.'), 'err');
      return false;
    } finally {
      choosing = false;
    }
  }

  const SUMMARY_ORDER = ['translated', 'failed', 'agrees', 'differs', 'not_checked', 'pending'];
  function summaryText(summary) {
    const c = (summary && summary.counts) || {};
    const parts = SUMMARY_ORDER.filter((s) => Number(c[s]) > 0)
      .map((s) => Number(c[s]) + ' ' + STATUS_WORDS[s]);
    return parts.join(', ') || 'no units';
  }

  async function translateProject() {
    if (run || !project) return;
    if (!project.out && !(await chooseOutput())) return;
    run = { started: Date.now(), finished: 0 };
    stoppedBefore = false;
    showButtons();
    setStatus('Translating the project… units finish as their callees do.', 'working');
    const ticker = setInterval(drawProgress, 1000);
    let summary = null;
    try {
      summary = await invoke('run_project', { source: project.source, out: project.out,
                                              mode: page.mode(),
                                              leftOut: JSON.stringify([...leftOut]),
                                              budget: budgetText() });
    } catch (error) {
      run = null;
      stoppedBefore = units.size > 0 && finishedCount() < units.size;
      setStatusText(errorText(error, 'The project run failed.'), 'err');
    } finally {
      clearInterval(ticker);
      run = null;
      project.outExists = true;
      showButtons();
      drawNow();
    }
    if (!summary) return;
    stoppedBefore = !!summary.stopped;
    showButtons();
    if (summary.stopped) {
      setStatusText('■ Stopped: ' + summaryText(summary) + '. Resume goes on where it stopped.');
    } else if (Number((summary.counts || {}).failed) > 0) {
      setStatusText('Finished: ' + summaryText(summary) + '. Failed units keep their stubs.',
                    'warn');
    } else {
      setStatusText('✦ Finished: ' + summaryText(summary) + '.', 'ok');
    }
    if (chosen) showUnit(chosen);
  }

  // The budget field as the core takes it: US dollars, "0" for none.
  function budgetText() {
    const text = trim($('project-budget').value);
    return text === '' ? '0' : text;
  }

  function stopProject() {
    if (!run || run.stopping) return;
    run.stopping = true;
    setStatus('Stopping… the units under way end first.', 'working');
    invoke('stop_project').catch(() => {});
  }

  async function openReport() {
    if (!project || !project.out) return;
    try {
      const opened = await invoke('open_project_report', { out: project.out });
      if (!opened) setStatus('There is no report yet: translate the project first.', 'err');
    } catch (error) {
      setStatusText(errorText(error, 'Could not open the report.'), 'err');
    }
  }

  // -- recent projects, offered at start

  async function refreshRecent() {
    let recent;
    try {
      recent = await invoke('recent_projects');
    } catch (error) {
      return;
    }
    const box = $('recent');
    const entries = Array.isArray(recent) ? recent : [];
    $('recent-list').replaceChildren(...entries.map((r) => {
      const b = document.createElement('button');
      const name = String(r.name);
      if (r.exists) {
        b.textContent = name;
        b.title = String(r.source);
        b.addEventListener('click', () => openProject(String(r.source)));
      } else {
        b.textContent = name + ' (folder gone)';
        b.title = String(r.source) + ' is gone';
        b.classList.add('gone');
        b.disabled = true;
      }
      return b;
    }));
    box.hidden = entries.length === 0;
  }

  $('open-project').addEventListener('click', chooseProject);
  $('back-to-file').addEventListener('click', () => {
    page.showView('single');
    showDocumentName('');
    setStatus('');
    refreshRecent();
  });
  $('project-out-choose').addEventListener('click', chooseOutput);
  translateButton.addEventListener('click', translateProject);
  resumeButton.addEventListener('click', translateProject);
  stopButton.addEventListener('click', stopProject);
  $('project-open-out').addEventListener('click', () => {
    if (project && project.out) invoke('show_folder', { folder: project.out }).catch(() => {});
  });
  $('project-open-report').addEventListener('click', openReport);
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'o') {
      e.preventDefault();
      if (!e.repeat) chooseProject();
    } else if (e.key === 'Escape' && run && page.view() === 'project') {
      e.preventDefault();
      stopProject();
    }
  });
  page.listen('project-run', applyBatch);

  page.showView('single');
  refreshRecent();
  // For the page's tests and benchmark: the model as the list sees it.
  page.project = { applyBatch, drawNow, rows: () => rows, counts: () => ({ ...counts }),
                   costs: () => ({ ...costs }), plan: () => plan, listed: () => listed,
                   leftOut: () => [...leftOut] };
})();
