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

