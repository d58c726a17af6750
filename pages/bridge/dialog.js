// Dialog service namespace of the page bridge: __BRIDGE__.dialog.
//   ask(message, options)     "plugin:dialog|ask"     yes/no question -> boolean
//   confirm(message, options) "plugin:dialog|confirm" ok/cancel question -> boolean
//   message(message, options) "plugin:dialog|message" message box -> the button
//   open(options)             "plugin:dialog|open"    file or folder chooser
//   save(options)             "plugin:dialog|save"    save-as chooser
// A text given instead of options is the dialog's title.
(function () {
  "use strict";

  const bridge = window.__BRIDGE__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;

  function optionsOf(options) {
    return typeof options === "string" ? { title: options } : options || {};
  }

  function text(value) {
    return value === undefined || value === null ? undefined : String(value);
  }

  // {ok, cancel} -> {OkCancelCustom: [ok, cancel]}, {yes, no, cancel} ->
  // {YesNoCancelCustom: [yes, no, cancel]}, {ok} -> {OkCustom: ok}; a text
  // stays a text; anything else is left out.
  function buttonsOf(buttons) {
    if (typeof buttons === "string") {
      return buttons;
    }
    if (buttons === null || typeof buttons !== "object") {
      return undefined;
    }
    if ("yes" in buttons && "no" in buttons && "cancel" in buttons) {
      return { YesNoCancelCustom: [buttons.yes, buttons.no, buttons.cancel] };
    }
    if ("ok" in buttons && "cancel" in buttons) {
      return { OkCancelCustom: [buttons.ok, buttons.cancel] };
    }
    if ("ok" in buttons) {
      return { OkCustom: buttons.ok };
    }
    return undefined;
  }

  const dialog = {
    ask: function (message, options) {
      const opts = optionsOf(options);
      return invoke("plugin:dialog|ask", {
        message: String(message),
        title: text(opts.title),
        kind: opts.kind,
        yesButtonLabel: text(opts.okLabel),
        noButtonLabel: text(opts.cancelLabel),
      });
    },
    confirm: function (message, options) {
      const opts = optionsOf(options);
      return invoke("plugin:dialog|confirm", {
        message: String(message),
        title: text(opts.title),
        kind: opts.kind,
        okButtonLabel: text(opts.okLabel),
        cancelButtonLabel: text(opts.cancelLabel),
      });
    },
    message: function (message, options) {
      const opts = optionsOf(options);
      return invoke("plugin:dialog|message", {
        message: String(message),
        title: text(opts.title),
        kind: opts.kind,
        okButtonLabel: text(opts.okLabel),
        buttons: buttonsOf(opts.buttons),
      });
    },
    open: function (options) {
      const opts = options || {};
      if (typeof opts === "object") {
        Object.freeze(opts);
      }
      return invoke("plugin:dialog|open", { options: opts });
    },
    save: function (options) {
      const opts = options || {};
      if (typeof opts === "object") {
        Object.freeze(opts);
      }
      return invoke("plugin:dialog|save", { options: opts });
    },
  };

  window.__gameboxDialog = dialog;
  Object.defineProperty(bridge, "dialog", {
    value: dialog,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
