// Cases for the host's own page scripts, run by page_harness.js.
"use strict";

const INTERNAL = ["internal.js"];
const ALL_INIT = ["internal.js", "dialog_init.js", "shell_init.js", "opener_init.js"];

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return { error: error };
  }
  return null;
}

module.exports = {
  invoke_sends_request_and_resolves: {
    scripts: INTERNAL,
    async run(page) {
      page.answer((cmd, payload) => ({ ok: true, value: { echo: cmd, payload: payload } }));
      const answer = await page.window.__GAMEBOX_INTERNALS__.invoke("plugin:window|set_title", {
        label: "main",
        value: "岚岫",
      });
      page.same(page.sent.length, 1);
      page.same(page.sent[0].cmd, "plugin:window|set_title");
      page.same(page.sent[0].payload, { label: "main", value: "岚岫" });
      page.check(typeof page.sent[0].id === "number", "the request has a numeric id");
      page.same(answer, { echo: "plugin:window|set_title", payload: { label: "main", value: "岚岫" } });
    },
  },

  invoke_without_arguments_sends_empty_object: {
    scripts: INTERNAL,
    async run(page) {
      await page.window.__GAMEBOX_INTERNALS__.invoke("greet");
      page.same(page.sent[0].payload, {});
    },
  },

  invoke_rejects_with_the_host_error_text: {
    scripts: INTERNAL,
    async run(page) {
      page.answer((cmd) => ({ ok: false, error: "Command " + cmd + " not allowed by ACL" }));
      const result = await rejection(page.window.__GAMEBOX_INTERNALS__.invoke("plugin:window|close", {}));
      page.check(result !== null, "the promise rejects");
      page.same(result.error, "Command plugin:window|close not allowed by ACL");
    },
  },

  invoke_refuses_bad_input_without_sending: {
    scripts: INTERNAL,
    async run(page) {
      const invoke = page.window.__GAMEBOX_INTERNALS__.invoke;
      const cyclic = {};
      cyclic.self = cyclic;
      for (const [cmd, args] of [
        [42, {}],
        ["", {}],
        [undefined, {}],
        ["plugin:x|y", cyclic],
        ["plugin:x|y", { big: 10n }],
      ]) {
        const result = await rejection(invoke(cmd, args));
        page.check(result !== null, "invoke(" + String(cmd) + ") rejects");
        page.check(result.error instanceof Error, "with an Error");
      }
      page.same(page.sent.length, 0, "requests sent");
    },
  },

  answers_are_matched_by_id: {
    scripts: INTERNAL,
    async run(page) {
      page.holdAnswers();
      const invoke = page.window.__GAMEBOX_INTERNALS__.invoke;
      const first = invoke("a");
      const second = invoke("b");
      const [a, b] = page.sent;
      page.check(a.id !== b.id, "distinct ids");
      page.respond({ id: b.id, ok: true, value: "for b" });
      page.respond({ id: a.id, ok: true, value: "for a" });
      page.same(await first, "for a");
      page.same(await second, "for b");
    },
  },

  malformed_answers_are_ignored: {
    scripts: INTERNAL,
    async run(page) {
      page.holdAnswers();
      const pending = page.window.__GAMEBOX_INTERNALS__.invoke("a");
      const id = page.sent[0].id;
      const win = page.window;
      for (const detail of ["not json", "null", "42", JSON.stringify({ id: "x" }), JSON.stringify({ id: 99999 })]) {
        win.dispatchEvent(new CustomEvent("__gamebox_ipc_response", { detail: detail }));
      }
      win.dispatchEvent(new CustomEvent("__gamebox_ipc_response", { detail: { id: id, ok: true } }));
      page.respond({ id: id, ok: true, value: 7 });
      page.same(await pending, 7);
    },
  },

  byte_arrays_travel_as_number_lists: {
    scripts: INTERNAL,
    async run(page) {
      const bytes = new Uint8Array([9, 1, 2, 3, 9]);
      await page.window.__GAMEBOX_INTERNALS__.invoke("plugin:x|y", {
        view: bytes.subarray(1, 4),
        buffer: new Uint8Array([4, 5]).buffer,
      });
      page.same(page.sent[0].payload, { view: [1, 2, 3], buffer: [4, 5] });
    },
  },

  channel_messages_arrive_in_index_order: {
    scripts: INTERNAL,
    async run(page) {
      const internals = page.window.__GAMEBOX_INTERNALS__;
      const got = [];
      const channel = new internals.Channel((message) => got.push(message));
      page.same(JSON.stringify({ onEvent: channel }), JSON.stringify({ onEvent: "__CHANNEL__:" + channel.id }));
      const arrivals = [
        [2, "c"],
        [0, "a"],
        [4, "e"],
        [1, "b"],
        [3, "d"],
      ];
      const seen = [];
      for (const [index, message] of arrivals) {
        internals.runCallback(channel.id, { index: index, message: message });
        seen.push(got.join(""));
      }
      page.same(seen, ["", "a", "a", "abc", "abcde"], "delivered after each arrival");
    },
  },

  channel_end_marker_waits_for_earlier_messages: {
    scripts: INTERNAL,
    async run(page) {
      const internals = page.window.__GAMEBOX_INTERNALS__;
      const got = [];
      const channel = new internals.Channel((message) => got.push(message));
      const run = (value) => internals.runCallback(channel.id, value);
      page.same(run({ index: 1, message: "b" }), true);
      page.same(run({ index: 2, end: true }), true);
      page.same(got, [], "nothing before message 0");
      page.same(run({ index: 0, message: "a" }), true, "the callback is still registered");
      page.same(got, ["a", "b"]);
      page.same(run({ index: 2, message: "late" }), false, "the callback is gone after the end");
      page.same(got, ["a", "b"]);
    },
  },

  channel_drops_duplicates_and_bad_indexes: {
    scripts: INTERNAL,
    async run(page) {
      const internals = page.window.__GAMEBOX_INTERNALS__;
      const got = [];
      const channel = new internals.Channel((message) => got.push(message));
      const run = (value) => internals.runCallback(channel.id, value);
      run({ index: 0, message: "a" });
      run({ index: 0, message: "again" });
      run({ index: -1, message: "negative" });
      run({ index: 1.5, message: "fraction" });
      run({ index: 1, message: "b" });
      page.same(got, ["a", "b"]);
    },
  },

  channel_handler_errors_do_not_stop_delivery: {
    scripts: INTERNAL,
    async run(page) {
      const internals = page.window.__GAMEBOX_INTERNALS__;
      const got = [];
      const channel = new internals.Channel((message) => {
        got.push(message);
        if (message === "a") {
          throw new Error("handler failed");
        }
      });
      internals.runCallback(channel.id, { index: 1, message: "b" });
      internals.runCallback(channel.id, { index: 0, message: "a" });
      page.same(got, ["a", "b"]);
      page.same(page.reported.length, 1, "the error was reported");
      channel.onmessage = (message) => got.push("new:" + message);
      internals.runCallback(channel.id, { index: 2, message: "c" });
      page.same(got, ["a", "b", "new:c"]);
    },
  },

  callbacks_once_and_unregister: {
    scripts: INTERNAL,
    async run(page) {
      const internals = page.window.__GAMEBOX_INTERNALS__;
      const calls = [];
      const once = internals.transformCallback((value) => calls.push("once:" + value), true);
      const many = internals.transformCallback((value) => calls.push("many:" + value));
      page.check(once !== many, "distinct ids");
      page.same(internals.runCallback(once, 1), true);
      page.same(internals.runCallback(once, 2), false);
      page.same(internals.runCallback(many, 3), true);
      page.same(internals.runCallback(many, 4), true);
      internals.unregisterCallback(many);
      page.same(internals.runCallback(many, 5), false);
      page.same(calls, ["once:1", "many:3", "many:4"]);
      let threw = false;
      try {
        internals.transformCallback("not a function");
      } catch (_error) {
        threw = true;
      }
      page.check(threw, "a non-function callback is refused");
    },
  },

  internals_are_fixed_and_carry_metadata: {
    scripts: INTERNAL,
    async run(page) {
      const win = page.window;
      const internals = win.__GAMEBOX_INTERNALS__;
      const descriptor = Object.getOwnPropertyDescriptor(win, "__GAMEBOX_INTERNALS__");
      page.same([descriptor.writable, descriptor.configurable], [false, false]);
      page.check(Object.isFrozen(internals), "the object is frozen");
      // Page code is mostly sloppy-mode: there the assignment is ignored.
      Function("w", "w.__GAMEBOX_INTERNALS__ = { invoke: function () {} };")(win);
      page.check(win.__GAMEBOX_INTERNALS__ === internals, "assignment ignored");
      let threw = false;
      try {
        (function () {
          "use strict";
          win.__GAMEBOX_INTERNALS__ = null;
        })();
      } catch (error) {
        threw = error instanceof TypeError;
      }
      page.check(threw, "strict assignment throws");
      page.same(internals.metadata, { windowLabel: "main", webviewLabel: "main" });
    },
  },

  alert_sends_message_and_returns_at_once: {
    scripts: ALL_INIT,
    async run(page) {
      page.holdAnswers(); // the dialog never closes
      const win = page.window;
      page.same(win.alert("你好"), undefined);
      page.same(win.alert(42), undefined);
      page.same(win.alert(), undefined);
      page.same(
        page.sent.map((r) => [r.cmd, r.payload]),
        [
          ["plugin:dialog|message", { message: "你好" }],
          ["plugin:dialog|message", { message: "42" }],
          ["plugin:dialog|message", { message: "" }],
        ],
      );
    },
  },

  alert_ignores_a_refused_dialog: {
    scripts: ALL_INIT,
    async run(page) {
      page.answer(() => ({ ok: false, error: "refused" }));
      page.window.alert("x");
      await page.settle(); // an unhandled rejection would fail the case
      page.same(page.commands(), ["plugin:dialog|message"]);
    },
  },

  confirm_returns_the_promise_of_the_answer: {
    scripts: ALL_INIT,
    async run(page) {
      page.answer(() => ({ ok: true, value: true }));
      const answer = page.window.confirm("确定要退出吗？");
      page.check(answer instanceof Promise, "a promise");
      page.same(await answer, true);
      page.same(page.sent[0].cmd, "plugin:dialog|confirm");
      page.same(page.sent[0].payload, { message: "确定要退出吗？" });
    },
  },

  blank_target_links_go_to_the_shell: {
    scripts: ["internal.js", "shell_init.js"],
    async run(page) {
      page.loaded();
      const cases = [
        // href, target, sent?
        ["https://www.example.com/a", "_blank", true],
        ["http://example.com/", "_blank", true],
        ["mailto:someone@example.com", "_blank", true],
        ["tel:123", "_blank", true],
        ["https://www.example.com/b", "", false],
        ["https://www.example.com/c", "_self", false],
        ["ftp://example.com/", "_blank", false],
        ["javascript:void(0)", "_blank", false],
        ["", "_blank", false],
      ];
      for (const [href, target, expected] of cases) {
        const before = page.sent.length;
        const event = page.click(page.anchor(href, target));
        const sent = page.sent.length > before;
        page.same([href, sent, event.defaultPrevented], [href, expected, expected]);
        if (expected) {
          page.same(page.sent[before], { id: page.sent[before].id, cmd: "plugin:shell|open", payload: { path: href } });
        }
      }
    },
  },

  shell_finds_the_anchor_above_the_clicked_element: {
    scripts: ["internal.js", "shell_init.js"],
    async run(page) {
      page.loaded();
      const anchor = page.anchor("https://www.example.com/", "_blank");
      const inner = page.element("span", "", anchor);
      const event = page.click(inner);
      page.check(event.defaultPrevented, "cancelled");
      page.same(page.sent.map((r) => [r.cmd, r.payload]), [["plugin:shell|open", { path: "https://www.example.com/" }]]);
    },
  },

  shell_acts_even_when_the_click_was_cancelled: {
    scripts: ["internal.js", "shell_init.js"],
    async run(page) {
      page.loaded();
      const anchor = page.anchor("https://www.example.com/", "_blank");
      anchor.addEventListener("click", (event) => event.preventDefault());
      page.click(anchor);
      page.same(page.commands(), ["plugin:shell|open"]);
    },
  },

  other_origin_links_go_to_the_opener: {
    scripts: ["internal.js", "opener_init.js"],
    async run(page) {
      page.loaded();
      const cases = [
        // href, target, click, sent?
        ["https://other.example/x", "_blank", {}, true],
        ["https://other.example/x", "", { ctrlKey: true }, true],
        ["https://other.example/x", "", { shiftKey: true }, true],
        ["mailto:someone@example.com", "_blank", {}, true],
        ["tel:123", "", { ctrlKey: true }, true],
        ["https://other.example/x", "", {}, false],
        ["https://portal.example/other", "_blank", {}, false],
        ["https://other.example/x", "_blank", { button: 1 }, false],
        ["https://other.example/x", "_blank", { metaKey: true }, false],
        ["https://other.example/x", "_blank", { altKey: true }, false],
        ["ftp://other.example/x", "_blank", {}, false],
        ["javascript:alert(1)", "_blank", {}, false],
      ];
      for (const [href, target, init, expected] of cases) {
        const before = page.sent.length;
        const event = page.click(page.anchor(href, target), init);
        const sent = page.sent.length > before;
        page.same([href, init, sent, event.defaultPrevented], [href, init, expected, expected]);
        if (expected) {
          page.same(page.sent[before].cmd, "plugin:opener|open_url");
          page.same(page.sent[before].payload, { url: href });
        }
      }
    },
  },

  opener_leaves_cancelled_clicks_alone: {
    scripts: ["internal.js", "opener_init.js"],
    async run(page) {
      page.loaded();
      const anchor = page.anchor("https://other.example/x", "_blank");
      anchor.addEventListener("click", (event) => event.preventDefault());
      page.click(anchor);
      page.same(page.sent.length, 0);
    },
  },

  a_blank_link_is_opened_once_by_the_shell: {
    scripts: ALL_INIT,
    async run(page) {
      page.loaded();
      page.click(page.anchor("https://other.example/x", "_blank"));
      page.same(page.commands(), ["plugin:shell|open"]);
      page.click(page.anchor("https://other.example/y", ""), { ctrlKey: true });
      page.same(page.commands(), ["plugin:shell|open", "plugin:opener|open_url"]);
    },
  },

  init_scripts_do_nothing_without_internals: {
    scripts: ["dialog_init.js", "shell_init.js", "opener_init.js"],
    async run(page) {
      page.check(page.window.alert === undefined, "alert untouched");
      page.check(page.window.confirm === undefined, "confirm untouched");
      page.loaded();
      const event = page.click(page.anchor("https://other.example/x", "_blank"));
      page.check(!event.defaultPrevented, "the click goes on");
      page.same(page.sent.length, 0);
    },
  },
};
