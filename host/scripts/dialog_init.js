// Dialog service page script: window.alert and window.confirm become native
// message dialogs.
//   alert(text)   sends "plugin:dialog|message" {message} and returns at once
//                 (undefined), without waiting for the dialog;
//   confirm(text) sends "plugin:dialog|confirm" {message} and returns the
//                 promise of the answer (true for OK) instead of the answer.
(function () {
  "use strict";

  const internals = window.__GAMEBOX_INTERNALS__;
  if (!internals) {
    return;
  }
  const invoke = internals.invoke;

  // alert() and alert(undefined) show an empty text, as in a browser.
  function text(message) {
    return message === undefined ? "" : String(message);
  }

  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: text(message) }).catch(function () {});
  };

  window.confirm = function confirm(message) {
    return invoke("plugin:dialog|confirm", { message: text(message) });
  };
})();
