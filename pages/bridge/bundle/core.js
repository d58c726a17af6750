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

  // A menu or menu item as commands refer to it.
  function itemReference(item) {
    return [item.rid, item.kind];
  }

