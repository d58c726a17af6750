// Updater service namespace of the page bridge: __BRIDGE__.updater.
//   check(options)  "plugin:updater|check" {...options, headers as [name, value]
//                   pairs} -> null, or an Update {rid, currentVersion, version,
//                   date, body, rawJson}
//   update.download(onEvent, options)  "plugin:updater|download" {onEvent, rid,
//                   ...options}; keeps the resource of the downloaded bytes
//   update.install()  "plugin:updater|install" {updateRid, bytesRid}; rejects
//                   with an Error "Update.install called before
//                   Update.download", sending nothing, when nothing was
//                   downloaded
//   update.downloadAndInstall(onEvent, options)
//                   "plugin:updater|download_and_install" {onEvent, rid, ...options}
//   update.close()  closes the downloaded bytes and the update
//                   ("plugin:resources|close")
(function () {
  "use strict";

  const bridge = window.__BRIDGE__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  const Channel = bridge.core.Channel;
  const Resource = bridge.core.Resource;

  // Headers as a list of [name, value]: from Headers, a list of pairs or a
  // plain object.
  function headerList(headers) {
    if (headers === undefined || headers === null) {
      return [];
    }
    if (typeof Headers !== "undefined" && headers instanceof Headers) {
      return Array.from(headers.entries());
    }
    if (Array.isArray(headers)) {
      return headers.map(function (pair) {
        return [String(pair[0]), String(pair[1])];
      });
    }
    return Object.entries(headers).map(function (pair) {
      return [pair[0], String(pair[1])];
    });
  }

  function withHeaders(options) {
    const copy = Object.assign({}, options);
    copy.headers = headerList(copy.headers);
    return copy;
  }

  function channelFor(onEvent) {
    const channel = new Channel();
    if (typeof onEvent === "function") {
      channel.onmessage = onEvent;
    }
    return channel;
  }

  class Update extends Resource {
    #downloadedBytes = null;

    constructor(metadata) {
      super(metadata.rid);
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }

    async download(onEvent, options) {
      const args = Object.assign(withHeaders(options), { onEvent: channelFor(onEvent), rid: this.rid });
      const rid = await invoke("plugin:updater|download", args);
      this.#downloadedBytes = new Resource(rid);
    }

    async install() {
      if (this.#downloadedBytes === null) {
        throw new Error("Update.install called before Update.download");
      }
      await invoke("plugin:updater|install", {
        updateRid: this.rid,
        bytesRid: this.#downloadedBytes.rid,
      });
      this.#downloadedBytes = null;
    }

    async downloadAndInstall(onEvent, options) {
      const args = Object.assign(withHeaders(options), { onEvent: channelFor(onEvent), rid: this.rid });
      return invoke("plugin:updater|download_and_install", args);
    }

    async close() {
      if (this.#downloadedBytes !== null) {
        await this.#downloadedBytes.close();
        this.#downloadedBytes = null;
      }
      await super.close();
    }
  }

  const updater = {
    check: async function (options) {
      const metadata = await invoke("plugin:updater|check", withHeaders(options));
      return metadata ? new Update(metadata) : null;
    },
    Update: Update,
  };

  window.__gameboxUpdater = updater;
  Object.defineProperty(bridge, "updater", {
    value: updater,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
