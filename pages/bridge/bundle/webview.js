  // A webview inside a window.
  class Webview extends Emitter {
    // Creates a webview in `parentWindow` unless options.skip is true; the
    // outcome arrives as "bridge://created" or "bridge://error".
    constructor(parentWindow, label, options) {
      super();
      this.window = parentWindow;
      this.label = label;
      const opts = options || {};
      if (!opts.skip) {
        this._create("plugin:webview|create_webview", {
          windowLabel: labelOf(parentWindow),
          options: createOptions(label, opts),
        });
      }
    }

    static async getByLabel(label) {
      const all = await getAllWebviews();
      return (
        all.find(function (webview) {
          return webview.label === label;
        }) || null
      );
    }

    static getCurrent() {
      return getCurrentWebview();
    }

    static async getAll() {
      return getAllWebviews();
    }

    _eventTarget() {
      return { kind: "Webview", label: this.label };
    }
  }

  const V = "plugin:webview|";
  define(Webview, {
    position: query(V + "webview_position", physicalPosition),
    size: query(V + "webview_size", physicalSize),
    close: withLabel(V + "webview_close"),
    hide: withLabel(V + "webview_hide"),
    show: withLabel(V + "webview_show"),
    print: withLabel(V + "print"),
    setFocus: withLabel(V + "set_webview_focus"),
    setSize: withValue(V + "set_webview_size", wrapSize),
    setPosition: withValue(V + "set_webview_position", wrapPosition),
    setAutoResize: withValue(V + "set_webview_auto_resize"),
    setZoom: withValue(V + "set_webview_zoom"),
    setBackgroundColor: function (color) {
      return invoke(V + "set_webview_background_color", { label: this.label, color: color });
    },
    reparent: function (target) {
      return invoke(V + "reparent", { label: this.label, window: labelOf(target) });
    },
    clearAllBrowsingData: function () {
      return invoke(V + "clear_all_browsing_data");
    },
    toggleDevtools: function () {
      return invoke(V + "internal_toggle_devtools");
    },
  });

  function getCurrentWebview() {
    return new Webview(getCurrentWindow(), currentWebviewLabel(), { skip: true });
  }

  async function getAllWebviews() {
    const list = await invoke("plugin:webview|get_all_webviews");
    return listOf(list).map(function (entry) {
      return new Webview(new Window(entry.windowLabel, { skip: true }), entry.label, { skip: true });
    });
  }

  const webview = {
    Webview: Webview,
    getCurrentWebview: getCurrentWebview,
    getAllWebviews: getAllWebviews,
  };

