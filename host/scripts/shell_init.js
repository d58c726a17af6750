// Shell service page script: a click on a link that opens in a new browsing
// context (target "_blank") hands the link's address to the system
// ("plugin:shell|open" {path}) and cancels the navigation. Only addresses that
// begin with "http://", "https://", "mailto:" or "tel:" are handed over. The
// listener sits on the document's body, so it runs before the listeners on
// window (the URL opener's among them) and does not look at whether an
// earlier listener cancelled the click.
(function () {
  "use strict";

  const internals = window.__GAMEBOX_INTERNALS__;
  if (!internals) {
    return;
  }
  const invoke = internals.invoke;
  const SCHEMES = ["http://", "https://", "mailto:", "tel:"];

  function isAnchor(node) {
    return node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
  }

  function opensInSystem(anchor) {
    const href = anchor.href;
    return (
      typeof href === "string" &&
      href !== "" &&
      anchor.target === "_blank" &&
      SCHEMES.some(function (scheme) {
        return href.startsWith(scheme);
      })
    );
  }

  // The nearest anchor at or above the clicked element that qualifies.
  function findLink(event) {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    if (path.length > 0) {
      return path.find(function (node) {
        return isAnchor(node) && opensInSystem(node);
      });
    }
    for (let node = event.target; node; node = node.parentElement) {
      if (isAnchor(node) && opensInSystem(node)) {
        return node;
      }
    }
    return undefined;
  }

  function onClick(event) {
    const anchor = findLink(event);
    if (!anchor) {
      return;
    }
    event.preventDefault();
    invoke("plugin:shell|open", { path: anchor.href }).catch(function () {});
  }

  let attached = null;
  function attach() {
    const body = document.body;
    if (body && body !== attached) {
      body.addEventListener("click", onClick);
      attached = body;
    }
  }

  if (document.readyState === "loading" || !document.body) {
    document.addEventListener("DOMContentLoaded", attach, { once: true });
  } else {
    attach();
  }
})();
