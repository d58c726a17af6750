  // =====================================================================
  // the bridge
  // =====================================================================

  // A namespace built on first use: until then an accessor, which turns into
  // the same plain property (writable, enumerable, configurable) that the
  // other namespaces are, holding the built namespace or whatever the page
  // assigns first.
  function lazyNamespace(target, name, build) {
    function settle(value) {
      Object.defineProperty(target, name, { value: value, writable: true, enumerable: true, configurable: true });
      return value;
    }
    Object.defineProperty(target, name, {
      configurable: true,
      enumerable: true,
      get: function () {
        return settle(build());
      },
      set: settle,
    });
  }

  const bridge = {
    app: app,
    core: core,
    dpi: dpi,
    event: event,
    image: image,
  };
  lazyNamespace(bridge, "menu", buildMenu);
  bridge.mocks = mocks;
  lazyNamespace(bridge, "path", buildPath);
  lazyNamespace(bridge, "tray", buildTray);
  bridge.webview = webview;
  bridge.bridgeWindow = bridgeWindow;
  bridge.window = windowNamespace;

  window.__gameboxBridge = bridge;
  window.__BRIDGE__ = bridge;
})();
