// Offers a newer release. Runs before the rest of the body so the check starts first.
(function () {
  var banner = document.currentScript.previousElementSibling;
  var bridge = window.tarnwick;
  if (!(bridge && bridge.invoke)) return;
  bridge.invoke('update_check').then(function (text) {
    var offer;
    try { offer = JSON.parse(text); } catch (e) { return; }
    if (!offer || !offer.available) return;
    // The versions come from the network: text only.
    banner.textContent = '⬆ New version ' + offer.version + ' is available (you have ' +
                         offer.current + ') — click to download';
    banner.style.display = 'block';
    var open = function () {
      bridge.invoke('open_update_page', { page: offer.page }).catch(function () {});
    };
    banner.addEventListener('click', open);
    banner.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') open();
    });
  }).catch(function () {});
})();
