// Global shortcut service namespace of the page bridge: __BRIDGE__.globalShortcut.
//   isRegistered(shortcut)        "plugin:global-shortcut|is_registered" {shortcut}
//   register(shortcuts, handler)  "plugin:global-shortcut|register" {shortcuts, handler}
//   unregister(shortcuts)         "plugin:global-shortcut|unregister" {shortcuts}
//   unregisterAll()               "plugin:global-shortcut|unregister_all"
// One shortcut may be given instead of a list. The handler receives the
// service's shortcut events through a message channel.
(function () {
  "use strict";

  const bridge = window.__BRIDGE__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  const Channel = bridge.core.Channel;

  function listOf(shortcuts) {
    return Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  }

  const globalShortcut = {
    isRegistered: function (shortcut) {
      return invoke("plugin:global-shortcut|is_registered", { shortcut: shortcut });
    },
    register: function (shortcuts, handler) {
      let channel;
      try {
        channel = new Channel(handler);
      } catch (error) {
        return Promise.reject(error);
      }
      return invoke("plugin:global-shortcut|register", { shortcuts: listOf(shortcuts), handler: channel });
    },
    unregister: function (shortcuts) {
      return invoke("plugin:global-shortcut|unregister", { shortcuts: listOf(shortcuts) });
    },
    unregisterAll: function () {
      return invoke("plugin:global-shortcut|unregister_all", {});
    },
  };

  window.__gameboxGlobalShortcut = globalShortcut;
  Object.defineProperty(bridge, "globalShortcut", {
    value: globalShortcut,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
