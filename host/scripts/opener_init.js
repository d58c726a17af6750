// URL opener page script: a link to another origin that would open in a new
// browsing context (target "_blank", or clicked with Ctrl or Shift held)
// opens in the default browser instead ("plugin:opener|open_url" {url}).
// Only a primary-button click without Meta or Alt whose default action is
// still in place counts, and only http, https, mailto and tel addresses are
// handed over. The listener sits on window, so it sees the click after every
// listener of the document: a link that one of them handled (and cancelled)
// is left alone.
(function () {
  "use strict";

  const internals = window.__GAMEBOX_INTERNALS__;
  if (!internals) {
    return;
  }
  const invoke = internals.invoke;
  const SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function isAnchor(node) {
    return node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
  }

  function findAnchor(event) {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    if (path.length > 0) {
      return path.find(isAnchor);
    }
    for (let node = event.target; node; node = node.parentElement) {
      if (isAnchor(node)) {
        return node;
      }
    }
    return undefined;
  }

  // Opaque origins ("null": mailto:, tel:, custom schemes) equal nothing.
  function sameOrigin(url) {
    return url.origin !== "null" && url.origin === window.location.origin;
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const anchor = findAnchor(event);
    if (!anchor || typeof anchor.href !== "string" || anchor.href === "") {
      return;
    }
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    let url;
    try {
      url = new URL(anchor.href, window.location.href);
    } catch (_error) {
      return;
    }
    if (sameOrigin(url) || !SCHEMES.includes(url.protocol)) {
      return;
    }
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
