// Host internals of every page: window.__GAMEBOX_INTERNALS__.
//
// Runs at document start in the main world, after the backend has set
// window.__GAMEBOX_METADATA__ = {windowLabel, webviewLabel}, and before any
// script of the page. Everything the page bridge and the services' page
// scripts need to reach the native side goes through this object:
//
//   invoke(cmd, args = {})      -> Promise of the native answer
//   transformCallback(fn, once) -> callback id (a positive integer)
//   unregisterCallback(id)
//   runCallback(id, value)      called by the native side
//   Channel                     ordered message channel ("__CHANNEL__:" + id)
//   metadata                    {windowLabel, webviewLabel}
//
// Requests and answers travel as CustomEvents on window, their detail a JSON
// text, through the relay that the backend puts into its isolated world:
//   "__gamebox_ipc_request"   {id, cmd, payload}
//   "__gamebox_ipc_response"  {id, ok: true, value} | {id, ok: false, error}
//
// Channel messages arrive as runCallback(id, {index, message}), numbered from
// 0 upwards; they are handed to onmessage strictly in index order, and one
// that arrives early is held until every message before it has been handed
// on. {index: n, end: true} closes the channel: its callback is unregistered
// as soon as messages 0 .. n-1 have been delivered.
(function () {
  "use strict";

  if (Object.prototype.hasOwnProperty.call(window, "__GAMEBOX_INTERNALS__")) {
    return;
  }

  const REQUEST_EVENT = "__gamebox_ipc_request";
  const RESPONSE_EVENT = "__gamebox_ipc_response";
  const CHANNEL_PREFIX = "__CHANNEL__:";

  // Keep our own references: the page's scripts run after this one and may
  // replace any of these globals.
  const CustomEventCtor = window.CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const TypeErrorCtor = TypeError;

  function report(error) {
    // An exception in a page's handler must not stop the host's bookkeeping.
    if (typeof window.reportError === "function") {
      window.reportError(error);
    } else {
      setTimeout(function () {
        throw error;
      }, 0);
    }
  }

  const rawMetadata = window.__GAMEBOX_METADATA__ || {};
  const metadata = freeze({
    windowLabel: typeof rawMetadata.windowLabel === "string" ? rawMetadata.windowLabel : "",
    webviewLabel: typeof rawMetadata.webviewLabel === "string" ? rawMetadata.webviewLabel : "",
  });

  // ---- callback registry ----

  const callbacks = new MapCtor();
  let lastCallbackId = 0;

  function transformCallback(callback, once) {
    if (callback !== undefined && callback !== null && typeof callback !== "function") {
      throw new TypeErrorCtor("transformCallback: the callback must be a function");
    }
    lastCallbackId += 1;
    const id = lastCallbackId;
    mapSet.call(callbacks, id, { fn: callback || null, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    mapDelete.call(callbacks, id);
  }

  function runCallback(id, value) {
    const entry = mapGet.call(callbacks, id);
    if (entry === undefined) {
      return false;
    }
    if (entry.once) {
      mapDelete.call(callbacks, id);
    }
    if (entry.fn) {
      try {
        entry.fn(value);
      } catch (error) {
        report(error);
      }
    }
    return true;
  }

  // ---- channels ----

  class Channel {
    #id;
    #onmessage;
    #next = 0;
    #held = new MapCtor();
    #end = -1;
    #closed = false;

    constructor(onmessage) {
      this.#onmessage = typeof onmessage === "function" ? onmessage : function () {};
      this.#id = transformCallback((raw) => this.#receive(raw), false);
    }

    get id() {
      return this.#id;
    }

    get onmessage() {
      return this.#onmessage;
    }

    set onmessage(handler) {
      if (typeof handler !== "function") {
        throw new TypeErrorCtor("Channel.onmessage must be a function");
      }
      this.#onmessage = handler;
    }

    #deliver(message) {
      try {
        this.#onmessage(message);
      } catch (error) {
        report(error);
      }
    }

    #receive(raw) {
      if (this.#closed) {
        return;
      }
      if (raw === null || typeof raw !== "object" || typeof raw.index !== "number") {
        this.#deliver(raw); // a message without sequence number goes straight through
        return;
      }
      const index = raw.index;
      if (!Number.isInteger(index) || index < this.#next) {
        return; // malformed, or already delivered
      }
      if (raw.end === true) {
        this.#end = index;
      } else if (!mapHas.call(this.#held, index)) {
        mapSet.call(this.#held, index, raw.message);
      }
      while (mapHas.call(this.#held, this.#next)) {
        const message = mapGet.call(this.#held, this.#next);
        mapDelete.call(this.#held, this.#next);
        this.#next += 1;
        this.#deliver(message);
      }
      if (this.#end >= 0 && this.#next >= this.#end) {
        this.#closed = true;
        unregisterCallback(this.#id);
      }
    }

    toJSON() {
      return CHANNEL_PREFIX + this.#id;
    }
  }
  freeze(Channel.prototype);
  freeze(Channel);

  // ---- invoke ----

  const pending = new MapCtor();
  let lastRequestId = 0;

  // Byte containers travel as arrays of numbers.
  function replacer(_key, value) {
    if (isView(value)) {
      return arrayFrom(new Uint8ArrayCtor(value.buffer, value.byteOffset, value.byteLength));
    }
    if (value instanceof ArrayBufferCtor) {
      return arrayFrom(new Uint8ArrayCtor(value));
    }
    return value;
  }

  function invoke(cmd, args) {
    if (args === undefined) {
      args = {};
    }
    return new PromiseCtor(function (resolve, reject) {
      if (typeof cmd !== "string" || cmd.length === 0) {
        reject(new TypeErrorCtor("invoke: the command must be a non-empty text"));
        return;
      }
      lastRequestId += 1;
      const id = lastRequestId;
      let detail;
      try {
        detail = toJson({ id: id, cmd: cmd, payload: args }, replacer);
      } catch (error) {
        reject(new ErrorCtor("invoke " + cmd + ": the arguments cannot be sent: " + String(error)));
        return;
      }
      mapSet.call(pending, id, { resolve: resolve, reject: reject });
      try {
        dispatch.call(window, new CustomEventCtor(REQUEST_EVENT, { detail: detail }));
      } catch (error) {
        mapDelete.call(pending, id);
        reject(error);
      }
    });
  }

  listen.call(window, RESPONSE_EVENT, function (event) {
    let answer;
    try {
      answer = typeof event.detail === "string" ? fromJson(event.detail) : null;
    } catch (_error) {
      return;
    }
    if (answer === null || typeof answer !== "object" || typeof answer.id !== "number") {
      return;
    }
    const request = mapGet.call(pending, answer.id);
    if (request === undefined) {
      return;
    }
    mapDelete.call(pending, answer.id);
    if (answer.ok === true) {
      request.resolve(answer.value);
    } else {
      request.reject(answer.error);
    }
  });

  const internals = freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    Channel: Channel,
    metadata: metadata,
  });

  defineProperty(window, "__GAMEBOX_INTERNALS__", {
    value: internals,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
