  // A window together with its webview of the same label. It has every
  // method of both; where both have one of the same name the window's is used
  // (setFocus sends "plugin:window|set_focus", close "plugin:window|close").
  class BridgeWindow extends Window {
    // Returns at once. Unless options.skip is true it asks the host for the
    // window with "plugin:webview|create_webview_window" {options}, where
    // options is a copy with label set and parent given as a label. Success
    // raises "bridge://created", failure "bridge://error" with the host's
    // error; nothing is thrown.
    constructor(label, options) {
      super(label, { skip: true });
      const opts = options || {};
      if (!opts.skip) {
        this._create("plugin:webview|create_webview_window", { options: createOptions(label, opts) });
      }
    }

    // The window of that label as a BridgeWindow (no window is created), or
    // null; one "plugin:window|get_all_windows" command.
    static async getByLabel(label) {
      const labels = await invoke("plugin:window|get_all_windows");
      if (!Array.isArray(labels)) {
        return null;
      }
      const found = labels.find(function (candidate) {
        return candidate === label;
      });
      return found === undefined ? null : new BridgeWindow(found, { skip: true });
    }

    static getCurrent() {
      return getCurrentBridgeWindow();
    }

    static async getAll() {
      return getAllBridgeWindows();
    }

    _eventTarget() {
      return { kind: "WebviewWindow", label: this.label };
    }
  }

  for (const name of Object.getOwnPropertyNames(Webview.prototype)) {
    if (name === "constructor" || name in BridgeWindow.prototype) {
      continue; // the window's method wins
    }
    Object.defineProperty(BridgeWindow.prototype, name, Object.getOwnPropertyDescriptor(Webview.prototype, name));
  }

  function getCurrentBridgeWindow() {
    return new BridgeWindow(currentWindowLabel(), { skip: true });
  }

  async function getAllBridgeWindows() {
    const labels = await invoke("plugin:window|get_all_windows");
    return listOf(labels).map(function (label) {
      return new BridgeWindow(label, { skip: true });
    });
  }

  const bridgeWindow = {
    BridgeWindow: BridgeWindow,
    getCurrentBridgeWindow: getCurrentBridgeWindow,
    getAllBridgeWindows: getAllBridgeWindows,
  };

