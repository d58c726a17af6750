// Page bridge bundle: builds window.__BRIDGE__, the object through which a
// page reaches the host's commands. Every operation sends one page command,
// "plugin:<service>|<command>" with an object of named arguments, through the
// host's internal invoke function (window.__GAMEBOX_INTERNALS__, put into the
// page before this script), and returns a promise of the host's answer, or of
// its error text when the command is refused or fails.
//
// Namespaces: app, core, dpi, event, image, menu, mocks, path, tray, webview,
// bridgeWindow, window. The service scripts that run after this one add
// dialog, globalShortcut, opener, shell and updater.
//
// Windows and webviews carry a small event emitter: listen(name, handler) and
// once(name, handler) resolve to a function that removes the handler. Two
// events are raised by the bridge itself, on the object that asked for a new
// window or webview:
//   "bridge://created"  the host created it (payload: null)
//   "bridge://error"    the host refused or failed (payload: the host's error)
// Any other event name is a host event, listened to through "plugin:event|".
//
// Answers that the bridge reads: "plugin:window|get_all_windows" is the list
// of window labels; "plugin:webview|get_all_webviews" the list of
// {label, windowLabel}; monitors are {name, size, position, workArea,
// scaleFactor} in physical pixels; resources are numbers (rid); menus and
// trays answer [rid, id] when created.
(function () {
  "use strict";

  const internals = window.__GAMEBOX_INTERNALS__;
  const LOCAL_EVENTS = Object.freeze({ CREATED: "bridge://created", ERROR: "bridge://error" });

  function missingInternals() {
    return new Error("the host internals are missing from this page");
  }

  // =====================================================================
  // mocks (state read by core.invoke)
  // =====================================================================

  let mockedInvoke = null; // function (cmd, args) -> value or promise
  let mockedWindows = null; // {current, all}

  // =====================================================================
  // core
  // =====================================================================

  function invoke(cmd, args) {
    if (args === undefined) {
      args = {};
    }
    if (mockedWindows !== null && cmd === "plugin:window|get_all_windows") {
      return Promise.resolve(mockedWindows.all.slice());
    }
    if (mockedInvoke !== null) {
      try {
        return Promise.resolve(mockedInvoke(cmd, args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    if (!internals) {
      return Promise.reject(missingInternals());
    }
    return internals.invoke(cmd, args);
  }

  function transformCallback(callback, once) {
    if (!internals) {
      throw missingInternals();
    }
    return internals.transformCallback(callback, once === true);
  }

  function unregisterCallback(id) {
    if (internals) {
      internals.unregisterCallback(id);
    }
  }

  // A message channel from the host to the page. It travels in arguments as
  // "__CHANNEL__:" + id; its messages reach onmessage in the order the host
  // sent them.
  class Channel {
    #inner;

    constructor(onmessage) {
      if (!internals) {
        throw missingInternals();
      }
      this.#inner = new internals.Channel(onmessage);
    }

    get id() {
      return this.#inner.id;
    }

    get onmessage() {
      return this.#inner.onmessage;
    }

    set onmessage(handler) {
      this.#inner.onmessage = handler;
    }

    toJSON() {
      return this.#inner.toJSON();
    }
  }

  // A handle on an object that lives in the host (image, menu, tray, ...).
  class Resource {
    #rid;

    constructor(rid) {
      this.#rid = rid;
    }

    get rid() {
      return this.#rid;
    }

    async close() {
      return invoke("plugin:resources|close", { rid: this.#rid });
    }
  }

  // A listener on events that a service raises itself.
  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }

    async unregister() {
      return invoke("plugin:" + this.plugin + "|remove_listener", {
        event: this.event,
        channelId: this.channelId,
      });
    }
  }

  async function addPluginListener(plugin, event, handler) {
    const channel = new Channel(handler);
    await invoke("plugin:" + plugin + "|register_listener", { event: event, handler: channel });
    return new PluginListener(plugin, event, channel.id);
  }

  async function checkPermissions(plugin) {
    return invoke("plugin:" + plugin + "|check_permissions");
  }

  async function requestPermissions(plugin) {
    return invoke("plugin:" + plugin + "|request_permissions");
  }

  function isBridge() {
    return Boolean(internals);
  }

  const core = {
    invoke: invoke,
    transformCallback: transformCallback,
    Channel: Channel,
    Resource: Resource,
    PluginListener: PluginListener,
    addPluginListener: addPluginListener,
    checkPermissions: checkPermissions,
    requestPermissions: requestPermissions,
    isBridge: isBridge,
  };

  // =====================================================================
  // dpi
  // =====================================================================

  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toLogical() {
      return this;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
    toJSON() {
      return { width: this.width, height: this.height };
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
    toPhysical() {
      return this;
    }
    toJSON() {
      return { width: this.width, height: this.height };
    }
  }

  // Either kind of size, sent as {Logical: {...}} or {Physical: {...}}.
  class Size {
    constructor(size) {
      this.size = size;
    }
    toLogical(scaleFactor) {
      return this.size.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.size.toPhysical(scaleFactor);
    }
    toJSON() {
      return { [this.size.type]: { width: this.size.width, height: this.size.height } };
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toLogical() {
      return this;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
    toJSON() {
      return { x: this.x, y: this.y };
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
    toPhysical() {
      return this;
    }
    toJSON() {
      return { x: this.x, y: this.y };
    }
  }

  class Position {
    constructor(position) {
      this.position = position;
    }
    toLogical(scaleFactor) {
      return this.position.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.position.toPhysical(scaleFactor);
    }
    toJSON() {
      return { [this.position.type]: { x: this.position.x, y: this.position.y } };
    }
  }

  function wrapSize(size) {
    if (size === null || size === undefined) {
      return null;
    }
    return size instanceof Size ? size : new Size(size);
  }

  function wrapPosition(position) {
    if (position === null || position === undefined) {
      return null;
    }
    return position instanceof Position ? position : new Position(position);
  }

  function physicalSize(answer) {
    return new PhysicalSize(answer.width, answer.height);
  }

  function physicalPosition(answer) {
    return new PhysicalPosition(answer.x, answer.y);
  }

  const dpi = {
    LogicalSize: LogicalSize,
    PhysicalSize: PhysicalSize,
    Size: Size,
    LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition,
    Position: Position,
  };

  // =====================================================================
  // event
  // =====================================================================

  // Targets: a label text, or {kind: "Any" | "AnyLabel" | "App" | "Window" |
  // "Webview" | "WebviewWindow", label}.
  function eventTarget(target) {
    if (target === undefined || target === null) {
      return { kind: "Any" };
    }
    return typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
  }

  async function unlistenEvent(event, eventId) {
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  // The handler is called with {event, id, payload}; the result is a function
  // that stops listening.
  async function listen(event, handler, options) {
    const target = eventTarget(options && options.target);
    const callbackId = transformCallback(handler, false);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event: event, target: target, handler: callbackId });
    } catch (error) {
      unregisterCallback(callbackId);
      throw error;
    }
    return async function unlisten() {
      unregisterCallback(callbackId);
      return unlistenEvent(event, eventId);
    };
  }

  async function once(event, handler, options) {
    let done = false;
    const stop = await listen(
      event,
      function (message) {
        if (done) {
          return;
        }
        done = true;
        stop().catch(function () {});
        handler(message);
      },
      options,
    );
    return stop;
  }

  async function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  async function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: eventTarget(target), event: event, payload: payload });
  }

  const event = {
    listen: listen,
    once: once,
    emit: emit,
    emitTo: emitTo,
    BridgeEvent: LOCAL_EVENTS,
  };

  // =====================================================================
  // image
  // =====================================================================

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(data));
    }
    if (ArrayBuffer.isView(data)) {
      return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    }
    return data;
  }

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: bytesOf(rgba), width: width, height: height }));
    }

    static async fromBytes(bytes) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: bytesOf(bytes) }));
    }

    static async fromPath(path) {
      return new Image(await invoke("plugin:image|from_path", { path: path }));
    }

    async rgba() {
      return new Uint8Array(await invoke("plugin:image|rgba", { rid: this.rid }));
    }

    async size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }

  // An image argument: a resource id, the bytes of an image file, or a path.
  function imageArgument(image) {
    if (image === null || image === undefined) {
      return null;
    }
    if (image instanceof Image) {
      return image.rid;
    }
    return bytesOf(image);
  }

  const image = {
    Image: Image,
    transformImage: imageArgument,
  };

  // =====================================================================
  // menu
  // =====================================================================

  const ITEM_KINDS = ["Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon"];

  function itemReference(item) {
    return [item.rid, item.kind];
  }

  // Options of a new menu or item: nested items become [rid, kind] when they
  // exist already, option objects otherwise; actions are collected on the
  // creating channel by item id.
  function menuOptions(options, actions) {
    if (!options) {
      return undefined;
    }
    const copy = Object.assign({}, options);
    if (typeof copy.action === "function") {
      if (copy.id === undefined) {
        copy.id = "item-" + Math.random().toString(36).slice(2);
      }
      actions.set(copy.id, copy.action);
    }
    delete copy.action;
    if ("icon" in copy && copy.icon !== undefined) {
      copy.icon = typeof copy.icon === "string" ? copy.icon : imageArgument(copy.icon);
    }
    if (Array.isArray(copy.items)) {
      copy.items = copy.items.map(function (item) {
        return item instanceof MenuEntry ? itemReference(item) : menuOptions(item, actions);
      });
    }
    return copy;
  }

  async function newMenuEntry(kind, options) {
    const actions = new Map();
    const handler = new Channel(function (id) {
      const action = actions.get(id);
      if (action) {
        action(id);
      }
    });
    const [rid, id] = await invoke("plugin:menu|new", {
      kind: kind,
      options: menuOptions(options, actions),
      handler: handler,
    });
    return [rid, id];
  }

  class MenuEntry extends Resource {
    #id;
    #kind;

    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }

    get id() {
      return this.#id;
    }

    get kind() {
      return this.#kind;
    }
  }

  function entryFrom(triple) {
    const [rid, id, kind] = triple;
    switch (kind) {
      case "Menu":
        return new Menu(rid, id);
      case "Submenu":
        return new Submenu(rid, id);
      case "Predefined":
        return new PredefinedMenuItem(rid, id);
      case "Check":
        return new CheckMenuItem(rid, id);
      case "Icon":
        return new IconMenuItem(rid, id);
      default:
        return new MenuItem(rid, id);
    }
  }

  function asList(items) {
    return Array.isArray(items) ? items : [items];
  }

  const textMethods = {
    async text() {
      return invoke("plugin:menu|text", { rid: this.rid, kind: this.kind });
    },
    async setText(text) {
      return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text: text });
    },
  };

  const enabledMethods = {
    async isEnabled() {
      return invoke("plugin:menu|is_enabled", { rid: this.rid, kind: this.kind });
    },
    async setEnabled(enabled) {
      return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled: enabled });
    },
  };

  const acceleratorMethods = {
    async setAccelerator(accelerator) {
      return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator: accelerator });
    },
  };

  const iconMethods = {
    async setIcon(icon) {
      return invoke("plugin:menu|set_icon", {
        rid: this.rid,
        kind: this.kind,
        icon: typeof icon === "string" ? icon : imageArgument(icon),
      });
    },
  };

  const containerMethods = {
    async append(items) {
      return invoke("plugin:menu|append", { rid: this.rid, kind: this.kind, items: await entryArguments(items) });
    },
    async prepend(items) {
      return invoke("plugin:menu|prepend", { rid: this.rid, kind: this.kind, items: await entryArguments(items) });
    },
    async insert(items, position) {
      return invoke("plugin:menu|insert", {
        rid: this.rid,
        kind: this.kind,
        items: await entryArguments(items),
        position: position,
      });
    },
    async remove(item) {
      return invoke("plugin:menu|remove", { rid: this.rid, kind: this.kind, item: itemReference(item) });
    },
    async removeAt(position) {
      const removed = await invoke("plugin:menu|remove_at", { rid: this.rid, kind: this.kind, position: position });
      return removed ? entryFrom(removed) : null;
    },
    async items() {
      const list = await invoke("plugin:menu|items", { rid: this.rid, kind: this.kind });
      return listOf(list).map(entryFrom);
    },
    async get(id) {
      const found = await invoke("plugin:menu|get", { rid: this.rid, kind: this.kind, id: id });
      return found ? entryFrom(found) : null;
    },
    async popup(at, window) {
      return invoke("plugin:menu|popup", {
        rid: this.rid,
        kind: this.kind,
        window: window ? window.label : null,
        at: wrapPosition(at),
      });
    },
  };

  // New items given as option objects are created first.
  async function entryArguments(items) {
    const out = [];
    for (const item of asList(items)) {
      if (item instanceof MenuEntry) {
        out.push(itemReference(item));
      } else {
        const kind = item && item.checked !== undefined ? "Check" : item && item.icon !== undefined ? "Icon" : "MenuItem";
        const created = entryFrom([].concat(await newMenuEntry(kind, item), [kind]));
        out.push(itemReference(created));
      }
    }
    return out;
  }

  function mix(target, ...sources) {
    for (const source of sources) {
      for (const name of Object.keys(source)) {
        Object.defineProperty(target.prototype, name, {
          value: source[name],
          writable: true,
          configurable: true,
          enumerable: false,
        });
      }
    }
  }

  class MenuItem extends MenuEntry {
    constructor(rid, id) {
      super(rid, id, "MenuItem");
    }
    static async new(options) {
      return new MenuItem(...(await newMenuEntry("MenuItem", options)));
    }
  }
  mix(MenuItem, textMethods, enabledMethods, acceleratorMethods);

  class CheckMenuItem extends MenuEntry {
    constructor(rid, id) {
      super(rid, id, "Check");
    }
    static async new(options) {
      return new CheckMenuItem(...(await newMenuEntry("Check", options)));
    }
    async isChecked() {
      return invoke("plugin:menu|is_checked", { rid: this.rid, kind: this.kind });
    }
    async setChecked(checked) {
      return invoke("plugin:menu|set_checked", { rid: this.rid, kind: this.kind, checked: checked });
    }
  }
  mix(CheckMenuItem, textMethods, enabledMethods, acceleratorMethods);

  class IconMenuItem extends MenuEntry {
    constructor(rid, id) {
      super(rid, id, "Icon");
    }
    static async new(options) {
      return new IconMenuItem(...(await newMenuEntry("Icon", options)));
    }
  }
  mix(IconMenuItem, textMethods, enabledMethods, acceleratorMethods, iconMethods);

  class PredefinedMenuItem extends MenuEntry {
    constructor(rid, id) {
      super(rid, id, "Predefined");
    }
    static async new(options) {
      return new PredefinedMenuItem(...(await newMenuEntry("Predefined", options)));
    }
  }
  mix(PredefinedMenuItem, textMethods);

  class Submenu extends MenuEntry {
    constructor(rid, id) {
      super(rid, id, "Submenu");
    }
    static async new(options) {
      return new Submenu(...(await newMenuEntry("Submenu", options)));
    }
    async setAsWindowsMenuForNSApp() {
      return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
    }
    async setAsHelpMenuForNSApp() {
      return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
    }
  }
  mix(Submenu, textMethods, enabledMethods, iconMethods, containerMethods);

  class Menu extends MenuEntry {
    constructor(rid, id) {
      super(rid, id, "Menu");
    }
    static async new(options) {
      return new Menu(...(await newMenuEntry("Menu", options)));
    }
    static async default() {
      const [rid, id] = await invoke("plugin:menu|create_default");
      return new Menu(rid, id);
    }
    async setAsAppMenu() {
      const previous = await invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
    async setAsWindowMenu(window) {
      const previous = await invoke("plugin:menu|set_as_window_menu", {
        rid: this.rid,
        window: window ? window.label : null,
      });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
  }
  mix(Menu, containerMethods);

  const menu = {
    Menu: Menu,
    MenuItem: MenuItem,
    CheckMenuItem: CheckMenuItem,
    IconMenuItem: IconMenuItem,
    PredefinedMenuItem: PredefinedMenuItem,
    Submenu: Submenu,
    itemKinds: ITEM_KINDS.slice(),
  };

  // =====================================================================
  // path
  // =====================================================================

  // Base directories as the path service numbers them.
  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function directory(base, path) {
    const args = { directory: base };
    if (path !== undefined) {
      args.path = path;
    }
    return invoke("plugin:path|resolve_directory", args);
  }

  const path = {
    BaseDirectory: BaseDirectory,
    // This host runs on Linux.
    sep: function () {
      return "/";
    },
    delimiter: function () {
      return ":";
    },
    resolveResource: function (resourcePath) {
      return directory(BaseDirectory.Resource, resourcePath);
    },
    resolve: function (...paths) {
      return invoke("plugin:path|resolve", { paths: paths });
    },
    normalize: function (p) {
      return invoke("plugin:path|normalize", { path: p });
    },
    join: function (...paths) {
      return invoke("plugin:path|join", { paths: paths });
    },
    dirname: function (p) {
      return invoke("plugin:path|dirname", { path: p });
    },
    extname: function (p) {
      return invoke("plugin:path|extname", { path: p });
    },
    basename: function (p, ext) {
      return invoke("plugin:path|basename", { path: p, ext: ext });
    },
    isAbsolute: function (p) {
      return invoke("plugin:path|is_absolute", { path: p });
    },
  };
  for (const name of Object.keys(BaseDirectory)) {
    const functionName = name.charAt(0).toLowerCase() + name.slice(1) + "Dir";
    path[functionName] = function () {
      return directory(BaseDirectory[name]);
    };
  }

  // =====================================================================
  // tray
  // =====================================================================

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }

    static async getById(id) {
      const rid = await invoke("plugin:tray|get_by_id", { id: id });
      return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
    }

    static async removeById(id) {
      return invoke("plugin:tray|remove_by_id", { id: id });
    }

    static async new(options) {
      const handler = new Channel();
      const copy = Object.assign({}, options);
      if (typeof copy.action === "function") {
        handler.onmessage = copy.action;
      }
      delete copy.action;
      if (copy.menu) {
        copy.menu = itemReference(copy.menu);
      }
      if (copy.icon !== undefined) {
        copy.icon = imageArgument(copy.icon);
      }
      const [rid, id] = await invoke("plugin:tray|new", { options: copy, handler: handler });
      return new TrayIcon(rid, id);
    }

    async setIcon(icon) {
      return invoke("plugin:tray|set_icon", { rid: this.rid, icon: imageArgument(icon) });
    }
    async setMenu(trayMenu) {
      return invoke("plugin:tray|set_menu", { rid: this.rid, menu: trayMenu ? itemReference(trayMenu) : null });
    }
    async setTooltip(tooltip) {
      return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip: tooltip });
    }
    async setTitle(title) {
      return invoke("plugin:tray|set_title", { rid: this.rid, title: title });
    }
    async setVisible(visible) {
      return invoke("plugin:tray|set_visible", { rid: this.rid, visible: visible });
    }
    async setTempDirPath(dirPath) {
      return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path: dirPath });
    }
    async setIconAsTemplate(asTemplate) {
      return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate: asTemplate });
    }
    async setShowMenuOnLeftClick(onLeft) {
      return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft: onLeft });
    }
  }

  const tray = { TrayIcon: TrayIcon };

  // =====================================================================
  // app
  // =====================================================================

  const app = {
    getName: function () {
      return invoke("plugin:app|name");
    },
    getVersion: function () {
      return invoke("plugin:app|version");
    },
    getHostVersion: function () {
      return invoke("plugin:app|host_version");
    },
    getIdentifier: function () {
      return invoke("plugin:app|identifier");
    },
    getBundleType: function () {
      return invoke("plugin:app|bundle_type");
    },
    defaultWindowIcon: async function () {
      const rid = await invoke("plugin:app|default_window_icon");
      return rid === null || rid === undefined ? null : new Image(rid);
    },
    fetchDataStoreIdentifiers: function () {
      return invoke("plugin:app|fetch_data_store_identifiers");
    },
    removeDataStore: function (uuid) {
      return invoke("plugin:app|remove_data_store", { uuid: uuid });
    },
    show: function () {
      return invoke("plugin:app|app_show");
    },
    hide: function () {
      return invoke("plugin:app|app_hide");
    },
    setTheme: function (theme) {
      return invoke("plugin:app|set_app_theme", { theme: theme === undefined ? null : theme });
    },
    setDockVisibility: function (visible) {
      return invoke("plugin:app|set_dock_visibility", { visible: visible });
    },
  };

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

  // =====================================================================
  // mocks
  // =====================================================================

  const mocks = {
    // Every command goes to handler(cmd, args) instead of the host; its
    // result (or promise) is the answer.
    mockIPC: function (handler) {
      if (typeof handler !== "function") {
        throw new TypeError("mockIPC: the handler must be a function");
      }
      mockedInvoke = handler;
    },
    // The page's window becomes `current`, and the window list is `current`
    // followed by `others`.
    mockWindows: function (current, ...others) {
      mockedWindows = { current: current, all: [current].concat(others) };
    },
    clearMocks: function () {
      mockedInvoke = null;
      mockedWindows = null;
    },
  };

  // =====================================================================

  const bridge = {
    app: app,
    core: core,
    dpi: dpi,
    event: event,
    image: image,
    menu: menu,
    mocks: mocks,
    path: path,
    tray: tray,
    webview: webview,
    bridgeWindow: bridgeWindow,
    window: windowNamespace,
  };

  window.__gameboxBridge = bridge;
  window.__BRIDGE__ = bridge;
})();
