function urlToId(url) {
  return btoa(url).replace(/[^A-Za-z0-9]/g, "").substring(0, 16);
}

function onReady(callback) {
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", callback, { once: true });
  } else {
    callback();
  }
}

function handleQuibexLink() {
  var BridgeWindow = window.__BRIDGE__.bridgeWindow.BridgeWindow;
  var links = document.querySelectorAll('a[data-open="quibex_app"]');
  links.forEach(function (link) {
    link.addEventListener("click", async function (event) {
      event.preventDefault();
      var title = link.getAttribute("data-title");
      var width = link.getAttribute("data-width");
      var height = link.getAttribute("data-height");
      width = width === null ? 1250 : parseInt(width);
      height = height === null ? 820 : parseInt(height);
      var url = link.href;
      var label = urlToId(url);
      var existing = await BridgeWindow.getByLabel(label);
      if (existing) {
        await existing.unminimize();
        await existing.setFocus();
        return;
      }
      new BridgeWindow(label, {
        url: url,
        title: title,
        width: width,
        height: height,
        theme: "dark",
        center: true
      });
    });
  });
}

onReady(handleQuibexLink);
