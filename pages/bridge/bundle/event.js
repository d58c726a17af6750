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

