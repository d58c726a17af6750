  // =====================================================================
  // windows and webviews
  // =====================================================================

  function metadataLabels() {
    const meta = window.__GAMEBOX_METADATA__ || (internals && internals.metadata) || {};
    return { windowLabel: meta.windowLabel, webviewLabel: meta.webviewLabel };
  }

  function currentWindowLabel() {
    return mockedWindows !== null ? mockedWindows.current : metadataLabels().windowLabel;
  }

  function currentWebviewLabel() {
    if (mockedWindows !== null) {
      return mockedWindows.current;
    }
    const labels = metadataLabels();
    return labels.webviewLabel !== undefined ? labels.webviewLabel : labels.windowLabel;
  }

  // An answer that should be a list; anything else counts as empty.
  function listOf(answer) {
    return Array.isArray(answer) ? answer : [];
  }

  // A window given as an object goes by its label.
  function labelOf(value) {
    if (value !== null && typeof value === "object" && typeof value.label === "string") {
      return value.label;
    }
    return value;
  }

  function createOptions(label, options) {
    const copy = Object.assign({}, options);
    copy.label = label;
    if ("parent" in copy) {
      copy.parent = labelOf(copy.parent);
    }
    return copy;
  }

  // The event emitter of windows and webviews.
  class Emitter {
    #handlers = new Map();

    // Sends the creating command and reports its outcome as an event; never
    // throws and leaves no rejected promise behind.
    _create(cmd, args) {
      const self = this;
      invoke(cmd, args).then(
        function () {
          self._emitLocal(LOCAL_EVENTS.CREATED, null);
        },
        function (error) {
          self._emitLocal(LOCAL_EVENTS.ERROR, error);
        },
      );
    }

    _eventTarget() {
      return { kind: "Any" };
    }

    _emitLocal(name, payload) {
      const list = this.#handlers.get(name);
      if (!list) {
        return false;
      }
      for (const handler of list.slice()) {
        try {
          handler({ event: name, id: 0, payload: payload });
        } catch (error) {
          setTimeout(function () {
            throw error;
          }, 0);
        }
      }
      return true;
    }

    _addLocal(name, handler) {
      let list = this.#handlers.get(name);
      if (!list) {
        list = [];
        this.#handlers.set(name, list);
      }
      list.push(handler);
      const handlers = this.#handlers;
      return function () {
        const current = handlers.get(name);
        if (current) {
          const at = current.indexOf(handler);
          if (at >= 0) {
            current.splice(at, 1);
          }
        }
      };
    }

    async listen(name, handler) {
      if (typeof handler !== "function") {
        throw new TypeError("listen: the handler must be a function");
      }
      if (name === LOCAL_EVENTS.CREATED || name === LOCAL_EVENTS.ERROR) {
        const remove = this._addLocal(name, handler);
        return async function () {
          remove();
        };
      }
      return listen(name, handler, { target: this._eventTarget() });
    }

    async once(name, handler) {
      if (typeof handler !== "function") {
        throw new TypeError("once: the handler must be a function");
      }
      if (name === LOCAL_EVENTS.CREATED || name === LOCAL_EVENTS.ERROR) {
        const remove = this._addLocal(name, function (message) {
          remove();
          handler(message);
        });
        return async function () {
          remove();
        };
      }
      return once(name, handler, { target: this._eventTarget() });
    }

    async emit(name, payload) {
      if (name === LOCAL_EVENTS.CREATED || name === LOCAL_EVENTS.ERROR) {
        this._emitLocal(name, payload);
        return;
      }
      return emit(name, payload);
    }

    async emitTo(target, name, payload) {
      return emitTo(target, name, payload);
    }
  }

  function withLabel(cmd) {
    return function () {
      return invoke(cmd, { label: this.label });
    };
  }

  function withValue(cmd, convert) {
    return function (value) {
      return invoke(cmd, { label: this.label, value: convert ? convert(value) : value });
    };
  }

  function query(cmd, convert) {
    return async function () {
      const answer = await invoke(cmd, { label: this.label });
      return convert ? convert(answer) : answer;
    };
  }

  function define(target, methods) {
    for (const name of Object.keys(methods)) {
      Object.defineProperty(target.prototype, name, {
        value: methods[name],
        writable: true,
        configurable: true,
        enumerable: false,
      });
    }
  }

  function monitorFrom(answer) {
    if (!answer) {
      return null;
    }
    return {
      name: answer.name,
      scaleFactor: answer.scaleFactor,
      size: physicalSize(answer.size),
      position: physicalPosition(answer.position),
      workArea: answer.workArea
        ? { size: physicalSize(answer.workArea.size), position: physicalPosition(answer.workArea.position) }
        : undefined,
    };
  }

  const UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 });
  const ProgressBarStatus = Object.freeze({
    None: "none",
    Normal: "normal",
    Indeterminate: "indeterminate",
    Paused: "paused",
    Error: "error",
  });

  // A window, addressed by its label.
  class Window extends Emitter {
    // Creates a window without a webview unless options.skip is true; the
    // outcome arrives as "bridge://created" or "bridge://error".
    constructor(label, options) {
      super();
      this.label = label;
      const opts = options || {};
      if (!opts.skip) {
        this._create("plugin:window|create", { options: createOptions(label, opts) });
      }
    }

    static async getByLabel(label) {
      const labels = await invoke("plugin:window|get_all_windows");
      return Array.isArray(labels) && labels.includes(label) ? new Window(label, { skip: true }) : null;
    }

    static getCurrent() {
      return getCurrentWindow();
    }

    static async getAll() {
      return getAllWindows();
    }

    _eventTarget() {
      return { kind: "Window", label: this.label };
    }
  }

  const W = "plugin:window|";
  define(Window, {
    // queries
    scaleFactor: query(W + "scale_factor"),
    innerPosition: query(W + "inner_position", physicalPosition),
    outerPosition: query(W + "outer_position", physicalPosition),
    innerSize: query(W + "inner_size", physicalSize),
    outerSize: query(W + "outer_size", physicalSize),
    isFullscreen: query(W + "is_fullscreen"),
    isMinimized: query(W + "is_minimized"),
    isMaximized: query(W + "is_maximized"),
    isFocused: query(W + "is_focused"),
    isDecorated: query(W + "is_decorated"),
    isResizable: query(W + "is_resizable"),
    isMaximizable: query(W + "is_maximizable"),
    isMinimizable: query(W + "is_minimizable"),
    isClosable: query(W + "is_closable"),
    isVisible: query(W + "is_visible"),
    isEnabled: query(W + "is_enabled"),
    isAlwaysOnTop: query(W + "is_always_on_top"),
    title: query(W + "title"),
    theme: query(W + "theme"),
    currentMonitor: query(W + "current_monitor", monitorFrom),
    // actions without a value
    center: withLabel(W + "center"),
    close: withLabel(W + "close"),
    destroy: withLabel(W + "destroy"),
    hide: withLabel(W + "hide"),
    show: withLabel(W + "show"),
    maximize: withLabel(W + "maximize"),
    minimize: withLabel(W + "minimize"),
    unmaximize: withLabel(W + "unmaximize"),
    unminimize: withLabel(W + "unminimize"),
    toggleMaximize: withLabel(W + "toggle_maximize"),
    internalToggleMaximize: withLabel(W + "internal_toggle_maximize"),
    setFocus: withLabel(W + "set_focus"),
    startDragging: withLabel(W + "start_dragging"),
    // actions with a value
    setTitle: withValue(W + "set_title"),
    setResizable: withValue(W + "set_resizable"),
    setEnabled: withValue(W + "set_enabled"),
    setMaximizable: withValue(W + "set_maximizable"),
    setMinimizable: withValue(W + "set_minimizable"),
    setClosable: withValue(W + "set_closable"),
    setDecorations: withValue(W + "set_decorations"),
    setShadow: withValue(W + "set_shadow"),
    setAlwaysOnTop: withValue(W + "set_always_on_top"),
    setAlwaysOnBottom: withValue(W + "set_always_on_bottom"),
    setContentProtected: withValue(W + "set_content_protected"),
    setFullscreen: withValue(W + "set_fullscreen"),
    setSimpleFullscreen: withValue(W + "set_simple_fullscreen"),
    setFocusable: withValue(W + "set_focusable"),
    setSkipTaskbar: withValue(W + "set_skip_taskbar"),
    setCursorGrab: withValue(W + "set_cursor_grab"),
    setCursorVisible: withValue(W + "set_cursor_visible"),
    setCursorIcon: withValue(W + "set_cursor_icon"),
    setIgnoreCursorEvents: withValue(W + "set_ignore_cursor_events"),
    setVisibleOnAllWorkspaces: withValue(W + "set_visible_on_all_workspaces"),
    setTitleBarStyle: withValue(W + "set_title_bar_style"),
    setTheme: withValue(W + "set_theme", function (theme) {
      return theme === undefined ? null : theme;
    }),
    setBackgroundColor: withValue(W + "set_background_color"),
    setBadgeCount: withValue(W + "set_badge_count"),
    setBadgeLabel: withValue(W + "set_badge_label"),
    setProgressBar: withValue(W + "set_progress_bar"),
    setSizeConstraints: withValue(W + "set_size_constraints"),
    setEffects: withValue(W + "set_effects"),
    setSize: withValue(W + "set_size", wrapSize),
    setMinSize: withValue(W + "set_min_size", wrapSize),
    setMaxSize: withValue(W + "set_max_size", wrapSize),
    setPosition: withValue(W + "set_position", wrapPosition),
    setCursorPosition: withValue(W + "set_cursor_position", wrapPosition),
    setIcon: withValue(W + "set_icon", imageArgument),
    setOverlayIcon: withValue(W + "set_overlay_icon", imageArgument),
    requestUserAttention: withValue(W + "request_user_attention", function (type) {
      return type === undefined ? null : type;
    }),
    startResizeDragging: withValue(W + "start_resize_dragging"),
    clearEffects: function () {
      return invoke(W + "set_effects", { label: this.label, value: null });
    },
  });

  function getCurrentWindow() {
    return new Window(currentWindowLabel(), { skip: true });
  }

  async function getAllWindows() {
    const labels = await invoke("plugin:window|get_all_windows");
    return listOf(labels).map(function (label) {
      return new Window(label, { skip: true });
    });
  }

  const windowNamespace = {
    Window: Window,
    getCurrentWindow: getCurrentWindow,
    getAllWindows: getAllWindows,
    currentMonitor: async function () {
      return monitorFrom(await invoke("plugin:window|current_monitor", { label: currentWindowLabel() }));
    },
    primaryMonitor: async function () {
      return monitorFrom(await invoke("plugin:window|primary_monitor"));
    },
    monitorFromPoint: async function (x, y) {
      return monitorFrom(await invoke("plugin:window|monitor_from_point", { x: x, y: y }));
    },
    availableMonitors: async function () {
      const list = await invoke("plugin:window|available_monitors");
      return listOf(list).map(monitorFrom);
    },
    cursorPosition: async function () {
      return physicalPosition(await invoke("plugin:window|cursor_position"));
    },
    UserAttentionType: UserAttentionType,
    ProgressBarStatus: ProgressBarStatus,
    LogicalSize: LogicalSize,
    PhysicalSize: PhysicalSize,
    LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition,
  };

