// The page's side of the bridge to the core, and what every view of the page shares: the
// status line, text trimming, and the switch between the single-file view and the project
// view. The views' scripts (single-file.js, settings.js, project-view.js) find it all on
// `window.TarnwickPage`.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const status = $('status');

  const invoke = (command, args) =>
    window.tarnwick ? window.tarnwick.invoke(command, args)
                    : Promise.reject('The application bridge is not available.');
  // Events from the core; without the bridge (a page opened elsewhere) there are none.
  const listen = (event, handler) => {
    if (window.tarnwick && window.tarnwick.listen) {
      window.tarnwick.listen(event, (e) => handler(e && e.payload));
    }
  };

  // Unicode White_Space, the same set the core trims.
  const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
  const EDGES = new RegExp('^' + SPACE + '+|' + SPACE + '+$', 'g');
  const trim = (text) => text.replace(EDGES, '');

  // `markup` is for the page's own fixed messages; anything that came from outside the
  // page goes through `setStatusText`, which never parses it.
  function setStatus(markup, kind) {
    status.className = 'status' + (kind ? ' ' + kind : '');
    status.innerHTML = (kind === 'working' ? '<span class="spin"></span>' : '') + markup;
  }
  function setStatusText(text, kind) {
    setStatus('', kind);
    status.appendChild(document.createTextNode(text));
  }
  function statusButton(label, action) {
    const button = document.createElement('button');
    button.textContent = label;
    button.addEventListener('click', action);
    status.appendChild(button);
  }

  const errorText = (error, fallback) => (typeof error === 'string' ? error : fallback);

  function showDocumentName(name) {
    document.title = name ? name + ' — Tarnwick' : 'Tarnwick';
  }

  // The two views: one file in the panels, or a whole project. Only one shows at a time; the
  // control bar's status line belongs to both.
  const views = { single: [], project: [] };
  let shownView = 'single';
  function showView(name) {
    shownView = name;
    for (const [view, elements] of Object.entries(views)) {
      for (const e of elements) e.hidden = view !== name;
    }
    document.body.dataset.view = name;
  }

  window.TarnwickPage = {
    $, invoke, listen, trim, setStatus, setStatusText, statusButton, errorText,
    showDocumentName, views, showView, view: () => shownView,
    // Set by the views: whether work of the single-file view runs, and whether the behaviour
    // check after a clean compile is wanted (the settings can turn it off).
    translating: () => false,
    behaviourCheck: true,
  };
})();
