// URL opener service namespace of the page bridge: __BRIDGE__.opener.
//   openPath(path, with)    "plugin:opener|open_path" {path, with}
//   openUrl(url, with)      "plugin:opener|open_url" {url, with}
//   revealItemInDir(paths)  "plugin:opener|reveal_item_in_dir" {paths}
(function () {
  "use strict";

  const bridge = window.__BRIDGE__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;

  const opener = {
    openPath: function (path, openWith) {
      return invoke("plugin:opener|open_path", { path: path, with: openWith });
    },
    openUrl: function (url, openWith) {
      return invoke("plugin:opener|open_url", { url: url, with: openWith });
    },
    revealItemInDir: function (paths) {
      return invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
    },
  };

  window.__gameboxOpener = opener;
  Object.defineProperty(bridge, "opener", {
    value: opener,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
