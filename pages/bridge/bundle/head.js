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

