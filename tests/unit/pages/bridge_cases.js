// Cases for the page bridge scripts (and the starter page script), run by
// tests/unit/host_scripts/page_harness.js on top of the host's internals.
"use strict";

const SERVICES = ["dialog.js", "global-shortcut.js", "opener.js", "shell.js", "updater.js"];
const FULL = ["internal.js", "bridge.js"].concat(SERVICES);

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return { error: error };
  }
  return null;
}

function sentPairs(page) {
  return page.sent.map((request) => [request.cmd, request.payload]);
}

module.exports = {
  bridge_has_its_namespaces: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      page.same(Object.keys(bridge).sort(), [
        "app",
        "bridgeWindow",
        "core",
        "dpi",
        "event",
        "image",
        "menu",
        "mocks",
        "path",
        "tray",
        "webview",
        "window",
      ]);
      for (const name of ["dialog", "globalShortcut", "opener", "shell", "updater"]) {
        page.check(bridge[name] && typeof bridge[name] === "object", "namespace " + name);
      }
      page.check(page.window.__gameboxBridge === bridge, "the bundle keeps the bridge in a global of its own");
      page.same(
        ["__gameboxDialog", "__gameboxGlobalShortcut", "__gameboxOpener", "__gameboxShell", "__gameboxUpdater"].map(
          (name) => typeof page.window[name],
        ),
        ["object", "object", "object", "object", "object"],
      );
      page.same(page.sent.length, 0, "building the bridge sends nothing");
    },
  },

  service_namespaces_are_fixed: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      for (const name of ["dialog", "globalShortcut", "opener", "shell", "updater"]) {
        const descriptor = Object.getOwnPropertyDescriptor(bridge, name);
        page.same([name, descriptor.writable, descriptor.enumerable, descriptor.configurable], [name, false, false, false]);
        const before = bridge[name];
        Function("b", "n", "b[n] = 1;")(bridge, name); // sloppy mode: ignored
        page.check(bridge[name] === before, name + " unchanged");
        let threw = false;
        try {
          bridge[name] = 2; // this file is strict: throws
        } catch (error) {
          threw = error instanceof TypeError;
        }
        page.check(threw, "strict assignment to " + name + " throws");
      }
    },
  },

  services_do_nothing_without_the_bridge: {
    scripts: ["internal.js"].concat(SERVICES),
    async run(page) {
      page.check(page.window.__BRIDGE__ === undefined, "no bridge");
      for (const name of ["__gameboxDialog", "__gameboxGlobalShortcut", "__gameboxOpener", "__gameboxShell", "__gameboxUpdater"]) {
        page.check(!(name in page.window), name + " not defined");
      }
    },
  },

  current_window_comes_from_metadata: {
    scripts: FULL,
    async run(page) {
      const current = page.window.__BRIDGE__.window.getCurrentWindow();
      page.same(current.label, "main");
      page.same(page.sent.length, 0, "no command for the current window");
      await current.setTitle("岚岫游戏盒子");
      await current.setFocus();
      await current.unminimize();
      page.same(sentPairs(page), [
        ["plugin:window|set_title", { label: "main", value: "岚岫游戏盒子" }],
        ["plugin:window|set_focus", { label: "main" }],
        ["plugin:window|unminimize", { label: "main" }],
      ]);
    },
  },

  window_methods_send_window_commands: {
    scripts: FULL,
    async run(page) {
      const W = page.window.__BRIDGE__.window;
      const dpi = page.window.__BRIDGE__.dpi;
      page.answer((cmd) => {
        if (cmd === "plugin:window|get_all_windows") {
          return { ok: true, value: ["main", "other"] };
        }
        return { ok: true, value: cmd.endsWith("_size") ? { width: 3, height: 4 } : true };
      });
      const w = new W.Window("other", { skip: true });
      const table = [
        [() => w.show(), "plugin:window|show", { label: "other" }],
        [() => w.hide(), "plugin:window|hide", { label: "other" }],
        [() => w.close(), "plugin:window|close", { label: "other" }],
        [() => w.center(), "plugin:window|center", { label: "other" }],
        [() => w.maximize(), "plugin:window|maximize", { label: "other" }],
        [() => w.isFullscreen(), "plugin:window|is_fullscreen", { label: "other" }],
        [() => w.isMaximizable(), "plugin:window|is_maximizable", { label: "other" }],
        [() => w.setFullscreen(true), "plugin:window|set_fullscreen", { label: "other", value: true }],
        [() => w.setResizable(false), "plugin:window|set_resizable", { label: "other", value: false }],
        [() => w.setTheme("dark"), "plugin:window|set_theme", { label: "other", value: "dark" }],
        [() => w.setTheme(), "plugin:window|set_theme", { label: "other", value: null }],
        [
          () => w.setSize(new dpi.LogicalSize(800, 600)),
          "plugin:window|set_size",
          { label: "other", value: { Logical: { width: 800, height: 600 } } },
        ],
        [() => w.innerSize(), "plugin:window|inner_size", { label: "other" }],
      ];
      for (const [call, cmd, payload] of table) {
        const before = page.sent.length;
        await call();
        page.same(sentPairs(page).slice(before), [[cmd, payload]], cmd);
      }
      const size = await w.innerSize();
      page.check(size instanceof dpi.PhysicalSize && size.width === 3 && size.height === 4, "sizes are physical");
      page.same((await W.getAllWindows()).map((each) => each.label), ["main", "other"]);
    },
  },

  get_by_label_without_such_window_is_null: {
    scripts: FULL,
    async run(page) {
      page.answer((cmd) => ({ ok: true, value: cmd === "plugin:window|get_all_windows" ? ["main", "newwindow"] : null }));
      const found = await page.window.__BRIDGE__.bridgeWindow.BridgeWindow.getByLabel("aHR0cHM6Ly93d3cu");
      page.same(found, null);
      page.same(sentPairs(page), [["plugin:window|get_all_windows", {}]]);
    },
  },

  get_by_label_finds_the_window_without_creating_it: {
    scripts: FULL,
    async run(page) {
      page.answer((cmd) => ({ ok: true, value: cmd === "plugin:window|get_all_windows" ? ["main", "newwindow"] : null }));
      const BridgeWindow = page.window.__BRIDGE__.bridgeWindow.BridgeWindow;
      const found = await BridgeWindow.getByLabel("newwindow");
      page.check(found instanceof BridgeWindow, "a BridgeWindow");
      page.same(found.label, "newwindow");
      await page.settle();
      page.same(page.commands(), ["plugin:window|get_all_windows"], "exactly one command, nothing created");
      await found.unminimize();
      await found.setFocus();
      page.same(sentPairs(page).slice(1), [
        ["plugin:window|unminimize", { label: "newwindow" }],
        ["plugin:window|set_focus", { label: "newwindow" }],
      ]);
    },
  },

  bridge_window_prefers_window_methods: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      const w = new bridge.bridgeWindow.BridgeWindow("popup", { skip: true });
      page.check(w instanceof bridge.window.Window, "a window");
      const table = [
        [() => w.setFocus(), "plugin:window|set_focus", { label: "popup" }],
        [() => w.close(), "plugin:window|close", { label: "popup" }],
        [() => w.hide(), "plugin:window|hide", { label: "popup" }],
        [() => w.setZoom(1.5), "plugin:webview|set_webview_zoom", { label: "popup", value: 1.5 }],
        [() => w.setAutoResize(true), "plugin:webview|set_webview_auto_resize", { label: "popup", value: true }],
        [() => w.reparent("main"), "plugin:webview|reparent", { label: "popup", window: "main" }],
        [() => w.print(), "plugin:webview|print", { label: "popup" }],
      ];
      for (const [call, cmd, payload] of table) {
        const before = page.sent.length;
        await call();
        page.same(sentPairs(page).slice(before), [[cmd, payload]], cmd);
      }
    },
  },

  bridge_window_constructor_creates_and_reports_created: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      const options = {
        url: "https://www.example.com/game",
        title: null,
        width: 1250,
        height: 820,
        theme: "dark",
        center: true,
        parent: bridge.window.getCurrentWindow(),
      };
      const events = [];
      const w = new bridge.bridgeWindow.BridgeWindow("aHR0cHM6Ly93d3cu", options);
      page.same(page.sent.length, 1, "sent before the constructor returned");
      w.once("bridge://created", (event) => events.push(["created", event.payload]));
      w.once("bridge://error", (event) => events.push(["error", event.payload]));
      page.same(w.label, "aHR0cHM6Ly93d3cu");
      page.same(sentPairs(page), [
        [
          "plugin:webview|create_webview_window",
          {
            options: {
              url: "https://www.example.com/game",
              title: null,
              width: 1250,
              height: 820,
              theme: "dark",
              center: true,
              parent: "main",
              label: "aHR0cHM6Ly93d3cu",
            },
          },
        ],
      ]);
      page.check(typeof options.parent === "object" && options.label === undefined, "the caller's options are not changed");
      await page.settle();
      page.same(events, [["created", null]]);
    },
  },

  bridge_window_constructor_reports_the_host_error: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      page.answer(() => ({ ok: false, error: "a window with label `newwindow` already exists" }));
      const events = [];
      let w;
      try {
        w = new bridge.bridgeWindow.BridgeWindow("newwindow", { parent: "main", resizable: false, visible: true });
      } catch (error) {
        page.fail("the constructor threw " + error);
      }
      w.listen("bridge://error", (event) => events.push(["error", event.payload]));
      w.listen("bridge://created", () => events.push(["created"]));
      page.same(page.sent[0].payload.options, { parent: "main", resizable: false, visible: true, label: "newwindow" });
      await page.settle();
      page.same(events, [["error", "a window with label `newwindow` already exists"]]);
    },
  },

  bridge_window_constructor_failure_without_listeners_is_quiet: {
    scripts: FULL,
    async run(page) {
      page.answer(() => ({ ok: false, error: "refused" }));
      new page.window.__BRIDGE__.bridgeWindow.BridgeWindow("x", {});
      await page.settle(); // an unhandled rejection would fail the case
      page.same(page.commands(), ["plugin:webview|create_webview_window"]);
    },
  },

  bridge_window_with_skip_sends_nothing: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      const w = new bridge.bridgeWindow.BridgeWindow("main", { skip: true, url: "https://x.example/" });
      page.same(w.label, "main");
      await page.settle();
      page.same(page.sent.length, 0);
      page.same(bridge.bridgeWindow.getCurrentBridgeWindow().label, "main");
      page.same(page.sent.length, 0);
    },
  },

  unlisten_removes_a_local_handler: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      const events = [];
      const w = new bridge.bridgeWindow.BridgeWindow("a", {});
      const stop = await w.listen("bridge://created", () => events.push("created"));
      await stop();
      await page.settle();
      page.same(events, []);
    },
  },

  core_invoke_and_channel: {
    scripts: FULL,
    async run(page) {
      const core = page.window.__BRIDGE__.core;
      page.answer((cmd, payload) => ({ ok: true, value: "Hello, " + payload.name + "!" }));
      page.same(await core.invoke("greet", { name: "abc" }), "Hello, abc!");
      const got = [];
      const channel = new core.Channel((message) => got.push(message));
      page.same(JSON.parse(JSON.stringify({ c: channel })), { c: "__CHANNEL__:" + channel.id });
      const internals = page.window.__GAMEBOX_INTERNALS__;
      internals.runCallback(channel.id, { index: 1, message: 2 });
      internals.runCallback(channel.id, { index: 0, message: 1 });
      page.same(got, [1, 2]);
      page.check(core.isBridge(), "inside the host");
      await new core.Resource(17).close();
      page.same(page.sent[1].cmd, "plugin:resources|close");
      page.same(page.sent[1].payload, { rid: 17 });
    },
  },

  mocks_replace_invoke_and_windows: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      const calls = [];
      bridge.mocks.mockIPC((cmd, args) => {
        calls.push([cmd, args]);
        return cmd === "plugin:app|name" ? "岚岫游戏盒子" : null;
      });
      bridge.mocks.mockWindows("game", "main");
      page.same(await bridge.app.getName(), "岚岫游戏盒子");
      page.same(bridge.window.getCurrentWindow().label, "game");
      page.same(await bridge.window.getAllWindows().then((list) => list.map((w) => w.label)), ["game", "main"]);
      page.same(calls, [["plugin:app|name", {}]]);
      bridge.mocks.clearMocks();
      page.same(bridge.window.getCurrentWindow().label, "main");
      await bridge.app.getVersion();
      page.same(page.commands(), ["plugin:app|version"], "the host is used again");
    },
  },

  event_listen_and_emit: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      page.answer((cmd) => ({ ok: true, value: cmd === "plugin:event|listen" ? 5 : null }));
      const got = [];
      const stop = await bridge.event.listen("game://news", (event) => got.push(event.payload));
      const handler = page.sent[0].payload.handler;
      page.same(page.sent[0].payload.event, "game://news");
      page.same(page.sent[0].payload.target, { kind: "Any" });
      page.window.__GAMEBOX_INTERNALS__.runCallback(handler, { event: "game://news", id: 5, payload: "hi" });
      page.same(got, ["hi"]);
      await stop();
      page.same(page.sent[1].cmd, "plugin:event|unlisten");
      page.same(page.sent[1].payload, { event: "game://news", eventId: 5 });
      page.same(page.window.__GAMEBOX_INTERNALS__.runCallback(handler, {}), false, "callback removed");
      await bridge.event.emitTo("main", "x", 1);
      page.same(page.sent[2].payload, { target: { kind: "AnyLabel", label: "main" }, event: "x", payload: 1 });
    },
  },

  app_path_and_tray_commands: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      page.answer((cmd) => ({ ok: true, value: cmd === "plugin:tray|new" ? [3, "tray-1"] : "x" }));
      await bridge.app.getHostVersion();
      await bridge.app.getBundleType();
      await bridge.path.join("a", "b");
      await bridge.path.appDataDir();
      const icon = await bridge.tray.TrayIcon.new({ tooltip: "t" });
      await icon.setTooltip("u");
      page.same(sentPairs(page).slice(0, 4), [
        ["plugin:app|host_version", {}],
        ["plugin:app|bundle_type", {}],
        ["plugin:path|join", { paths: ["a", "b"] }],
        ["plugin:path|resolve_directory", { directory: bridge.path.BaseDirectory.AppData }],
      ]);
      page.same(page.sent[4].cmd, "plugin:tray|new");
      page.same(page.sent[4].payload.options, { tooltip: "t" });
      page.check(/^__CHANNEL__:\d+$/.test(page.sent[4].payload.handler), "the tray's handler is a channel");
      page.same(page.sent[5].payload, { rid: 3, tooltip: "u" });
      page.same([icon.rid, icon.id], [3, "tray-1"]);
    },
  },

  namespaces_built_on_first_use_are_plain_properties: {
    scripts: FULL,
    async run(page) {
      const bridge = page.window.__BRIDGE__;
      page.same(Object.keys(bridge).slice(0, 12), [
        "app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview", "bridgeWindow", "window",
      ]);
      // A page may replace a namespace before it was ever read, as any other.
      const mine = { mine: true };
      bridge.tray = mine;
      page.check(bridge.tray === mine, "the assigned value is kept");
      const plain = (name, value) => {
        const d = Object.getOwnPropertyDescriptor(bridge, name);
        page.same([d.value === value, d.writable, d.enumerable, d.configurable], [true, true, true, true]);
      };
      plain("tray", mine);
      for (const name of ["menu", "path"]) {
        const first = bridge[name];
        page.check(first && typeof first === "object", "namespace " + name + " is there");
        page.check(bridge[name] === first, "namespace " + name + " is built once");
        plain(name, first);
      }
      page.check(typeof bridge.menu.Menu.new === "function", "menu classes");
      page.same(bridge.path.BaseDirectory.Temp, 12);
      delete bridge.path;
      page.same(bridge.path, undefined);
    },
  },

  dialog_commands_and_buttons: {
    scripts: FULL,
    async run(page) {
      const dialog = page.window.__BRIDGE__.dialog;
      await dialog.ask("继续吗?", { title: "T", kind: "warning", okLabel: "是", cancelLabel: "否" });
      await dialog.ask("q", "Title only");
      await dialog.confirm("c", { okLabel: "OK", cancelLabel: "Cancel" });
      page.same(sentPairs(page), [
        [
          "plugin:dialog|ask",
          { message: "继续吗?", title: "T", kind: "warning", yesButtonLabel: "是", noButtonLabel: "否" },
        ],
        ["plugin:dialog|ask", { message: "q", title: "Title only" }],
        ["plugin:dialog|confirm", { message: "c", okButtonLabel: "OK", cancelButtonLabel: "Cancel" }],
      ]);
      const buttons = [
        ["OkCancel", "OkCancel"],
        [{ ok: "好", cancel: "取消" }, { OkCancelCustom: ["好", "取消"] }],
        [{ yes: "是", no: "否", cancel: "取消" }, { YesNoCancelCustom: ["是", "否", "取消"] }],
        [{ ok: "好" }, { OkCustom: "好" }],
        [{ other: 1 }, undefined],
        [42, undefined],
      ];
      for (const [given, expected] of buttons) {
        const before = page.sent.length;
        await dialog.message("m", { title: "t", kind: "info", okLabel: "o", buttons: given });
        const payload = page.sent[before].payload;
        page.same(page.sent[before].cmd, "plugin:dialog|message");
        page.same([given, payload.buttons], [given, expected]);
        page.same([payload.message, payload.title, payload.kind, payload.okButtonLabel], ["m", "t", "info", "o"]);
        page.check(expected !== undefined || !("buttons" in payload), "buttons left out");
      }
    },
  },

  dialog_open_and_save_freeze_their_options: {
    scripts: FULL,
    async run(page) {
      const dialog = page.window.__BRIDGE__.dialog;
      const options = { multiple: true, filters: [{ name: "Images", extensions: ["png"] }] };
      await dialog.open(options);
      page.check(Object.isFrozen(options), "frozen");
      await dialog.save({ defaultPath: "a.txt" });
      page.same(sentPairs(page), [
        ["plugin:dialog|open", { options: { multiple: true, filters: [{ name: "Images", extensions: ["png"] }] } }],
        ["plugin:dialog|save", { options: { defaultPath: "a.txt" } }],
      ]);
    },
  },

  global_shortcut_commands: {
    scripts: FULL,
    async run(page) {
      const shortcuts = page.window.__BRIDGE__.globalShortcut;
      const pressed = [];
      await shortcuts.register("F11", (event) => pressed.push(event.shortcut));
      await shortcuts.register(["F11", "Alt+Left"], () => {});
      await shortcuts.isRegistered("F11");
      await shortcuts.unregister("F11");
      await shortcuts.unregisterAll();
      const [first, second, ...rest] = sentPairs(page);
      page.same(first[0], "plugin:global-shortcut|register");
      page.same(first[1].shortcuts, ["F11"]);
      page.same(second[1].shortcuts, ["F11", "Alt+Left"]);
      const id = Number(first[1].handler.slice("__CHANNEL__:".length));
      page.window.__GAMEBOX_INTERNALS__.runCallback(id, { index: 0, message: { shortcut: "F11", state: "Pressed" } });
      page.same(pressed, ["F11"]);
      page.same(rest, [
        ["plugin:global-shortcut|is_registered", { shortcut: "F11" }],
        ["plugin:global-shortcut|unregister", { shortcuts: ["F11"] }],
        ["plugin:global-shortcut|unregister_all", {}],
      ]);
    },
  },

  opener_commands: {
    scripts: FULL,
    async run(page) {
      const opener = page.window.__BRIDGE__.opener;
      await opener.openUrl("https://www.example.com/", "firefox");
      await opener.openUrl("mailto:a@example.com");
      await opener.openPath("/tmp/a.txt");
      await opener.revealItemInDir("/tmp/a.txt");
      await opener.revealItemInDir(["/tmp/a", "/tmp/b"]);
      page.same(sentPairs(page), [
        ["plugin:opener|open_url", { url: "https://www.example.com/", with: "firefox" }],
        ["plugin:opener|open_url", { url: "mailto:a@example.com" }],
        ["plugin:opener|open_path", { path: "/tmp/a.txt" }],
        ["plugin:opener|reveal_item_in_dir", { paths: ["/tmp/a.txt"] }],
        ["plugin:opener|reveal_item_in_dir", { paths: ["/tmp/a", "/tmp/b"] }],
      ]);
    },
  },

  shell_commands_and_events: {
    scripts: FULL,
    async run(page) {
      const shell = page.window.__BRIDGE__.shell;
      page.answer((cmd) => ({ ok: true, value: cmd === "plugin:shell|spawn" ? 4242 : { code: 0 } }));
      await shell.open("https://www.example.com/");
      const command = shell.Command.create("ls", ["-l"], { cwd: "/tmp" });
      const seen = [];
      command.on("close", (payload) => seen.push(["close", payload]));
      command.on("error", (payload) => seen.push(["error", payload]));
      command.stdout.on("data", (line) => seen.push(["stdout", line]));
      command.stderr.on("data", (line) => seen.push(["stderr", line]));
      const child = await command.spawn();
      page.same(child.pid, 4242);
      const spawn = page.sent[1];
      page.same(spawn.cmd, "plugin:shell|spawn");
      page.same([spawn.payload.program, spawn.payload.args, spawn.payload.options], ["ls", ["-l"], { cwd: "/tmp" }]);
      const id = Number(spawn.payload.onEvent.slice("__CHANNEL__:".length));
      const run = (index, message) => page.window.__GAMEBOX_INTERNALS__.runCallback(id, { index, message });
      run(1, { event: "Stderr", payload: "warn" });
      run(0, { event: "Stdout", payload: "a.txt" });
      run(2, { event: "Error", payload: "broken pipe" });
      run(3, { event: "Terminated", payload: { code: 0, signal: null } });
      page.same(seen, [
        ["stdout", "a.txt"],
        ["stderr", "warn"],
        ["error", "broken pipe"],
        ["close", { code: 0, signal: null }],
      ]);
      await child.write("input");
      await child.write(new Uint8Array([1, 2]));
      await child.kill();
      await command.execute();
      const sidecar = shell.Command.sidecar("helper");
      page.same(sidecar.options, { sidecar: true });
      page.same(sentPairs(page).slice(2), [
        ["plugin:shell|stdin_write", { pid: 4242, buffer: "input" }],
        ["plugin:shell|stdin_write", { pid: 4242, buffer: [1, 2] }],
        ["plugin:shell|kill", { cmd: "killChild", pid: 4242 }],
        ["plugin:shell|execute", { program: "ls", args: ["-l"], options: { cwd: "/tmp" } }],
      ]);
      page.same(page.sent[0].payload, { path: "https://www.example.com/" });
    },
  },

  shell_event_emitter: {
    scripts: FULL,
    async run(page) {
      const emitter = new page.window.__BRIDGE__.shell.EventEmitter();
      const got = [];
      const listener = (value) => got.push("on:" + value);
      emitter.on("x", listener);
      emitter.once("x", (value) => got.push("once:" + value));
      emitter.prependListener("x", (value) => got.push("first:" + value));
      page.same(emitter.listenerCount("x"), 3);
      page.same(emitter.emit("x", 1), true);
      page.same(emitter.emit("x", 2), true);
      emitter.off("x", listener);
      emitter.emit("x", 3);
      emitter.removeAllListeners();
      page.same(emitter.emit("x", 4), false);
      page.same(got, ["first:1", "on:1", "once:1", "first:2", "on:2", "first:3"]);
    },
  },

  updater_install_before_download_rejects_without_sending: {
    scripts: FULL,
    async run(page) {
      const updater = page.window.__BRIDGE__.updater;
      const update = new updater.Update({ rid: 1, currentVersion: "1.0.6", version: "1.0.7" });
      const result = await rejection(update.install());
      page.check(result !== null, "rejects");
      page.same(result.error.message, "Update.install called before Update.download");
      page.same(page.sent.length, 0);
    },
  },

  updater_check_download_install: {
    scripts: FULL,
    async run(page) {
      const updater = page.window.__BRIDGE__.updater;
      page.answer((cmd) => {
        switch (cmd) {
          case "plugin:updater|check":
            return {
              ok: true,
              value: { rid: 7, currentVersion: "1.0.6", version: "1.0.7", date: "2024-01-01", body: "notes", rawJson: {} },
            };
          case "plugin:updater|download":
            return { ok: true, value: 8 };
          default:
            return { ok: true, value: null };
        }
      });
      const update = await updater.check({ timeout: 30, headers: { "X-Token": "t" } });
      page.same(
        [update.rid, update.currentVersion, update.version, update.date, update.body],
        [7, "1.0.6", "1.0.7", "2024-01-01", "notes"],
      );
      page.same(page.sent[0].payload, { timeout: 30, headers: [["X-Token", "t"]] });
      const progress = [];
      await update.download((event) => progress.push(event));
      const download = page.sent[1];
      page.same(download.cmd, "plugin:updater|download");
      page.same(download.payload.rid, 7);
      page.check(/^__CHANNEL__:\d+$/.test(download.payload.onEvent), "progress channel");
      await update.install();
      page.same(sentPairs(page)[2], ["plugin:updater|install", { updateRid: 7, bytesRid: 8 }]);
      const again = await rejection(update.install());
      page.check(again !== null && again.error.message === "Update.install called before Update.download", "bytes forgotten");
      await update.downloadAndInstall(undefined, { headers: [["A", "b"]] });
      page.same(page.sent[3].cmd, "plugin:updater|download_and_install");
      page.same([page.sent[3].payload.rid, page.sent[3].payload.headers], [7, [["A", "b"]]]);
      await update.download();
      await update.close();
      page.same(sentPairs(page).slice(5), [
        ["plugin:resources|close", { rid: 8 }],
        ["plugin:resources|close", { rid: 7 }],
      ]);
    },
  },

  updater_check_without_update_is_null: {
    scripts: FULL,
    async run(page) {
      page.answer(() => ({ ok: true, value: null }));
      page.same(await page.window.__BRIDGE__.updater.check(), null);
      page.same(sentPairs(page), [["plugin:updater|check", { headers: [] }]]);
    },
  },

  starter_page_without_form_sends_nothing: {
    scripts: FULL.concat(["main.js"]),
    async run(page) {
      page.loaded();
      await page.settle();
      page.same(page.sent.length, 0);
    },
  },

  starter_script_answers_a_greet_form: {
    scripts: FULL.concat(["main.js"]),
    async run(page) {
      page.answer((cmd, payload) => ({ ok: true, value: "Hello, " + payload.name + "!" }));
      const input = page.element("input", "greet-input");
      input.value = "abc";
      const output = page.element("p", "greet-msg");
      const form = page.element("form", "greet-form");
      page.loaded();
      const submit = new Event("submit", { cancelable: true });
      form.dispatchEvent(submit);
      page.check(submit.defaultPrevented, "the form is not submitted");
      await page.settle();
      page.same(sentPairs(page), [["greet", { name: "abc" }]]);
      page.same(output.textContent, "Hello, abc!");
    },
  },
};
