// Shell service namespace of the page bridge: __BRIDGE__.shell.
//   open(path, with)                      "plugin:shell|open" {path, with}
//   Command.create(program, args, options) / Command.sidecar(...)
//   command.spawn()    "plugin:shell|spawn" {program, args, options, onEvent}
//                      -> Child; the channel's events "Stdout", "Stderr",
//                      "Error" and "Terminated" become "data" on
//                      command.stdout / command.stderr, "error" and "close"
//   command.execute()  "plugin:shell|execute" {program, args, options}
//   child.write(data)  "plugin:shell|stdin_write" {pid, buffer}
//   child.kill()       "plugin:shell|kill" {cmd: "killChild", pid}
(function () {
  "use strict";

  const bridge = window.__BRIDGE__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  const Channel = bridge.core.Channel;

  // A small event emitter in the manner of Node's.
  class EventEmitter {
    #listeners = Object.create(null);

    #add(event, listener, once, front) {
      if (typeof listener !== "function") {
        throw new TypeError("EventEmitter: the listener must be a function");
      }
      const list = this.#listeners[event] || (this.#listeners[event] = []);
      const entry = { listener: listener, once: once };
      if (front) {
        list.unshift(entry);
      } else {
        list.push(entry);
      }
      return this;
    }

    addListener(event, listener) {
      return this.#add(event, listener, false, false);
    }
    on(event, listener) {
      return this.#add(event, listener, false, false);
    }
    once(event, listener) {
      return this.#add(event, listener, true, false);
    }
    prependListener(event, listener) {
      return this.#add(event, listener, false, true);
    }
    prependOnceListener(event, listener) {
      return this.#add(event, listener, true, true);
    }

    removeListener(event, listener) {
      const list = this.#listeners[event];
      if (list) {
        const at = list.findIndex(function (entry) {
          return entry.listener === listener;
        });
        if (at >= 0) {
          list.splice(at, 1);
        }
      }
      return this;
    }
    off(event, listener) {
      return this.removeListener(event, listener);
    }

    removeAllListeners(event) {
      if (event === undefined) {
        this.#listeners = Object.create(null);
      } else {
        delete this.#listeners[event];
      }
      return this;
    }

    // True when the event had listeners.
    emit(event, ...args) {
      const list = this.#listeners[event];
      if (!list || list.length === 0) {
        return false;
      }
      for (const entry of list.slice()) {
        if (entry.once) {
          this.removeListener(event, entry.listener);
        }
        entry.listener(...args);
      }
      return true;
    }

    listenerCount(event) {
      const list = this.#listeners[event];
      return list ? list.length : 0;
    }
  }

  // A process started by Command.spawn().
  class Child {
    constructor(pid) {
      this.pid = pid;
    }

    // Text, or bytes (an array of numbers or a typed array).
    write(data) {
      const buffer = typeof data === "string" ? data : Array.from(data);
      return invoke("plugin:shell|stdin_write", { pid: this.pid, buffer: buffer });
    }

    kill() {
      return invoke("plugin:shell|kill", { cmd: "killChild", pid: this.pid });
    }
  }

  class Command extends EventEmitter {
    constructor(program, args, options) {
      super();
      this.program = program;
      this.args = args === undefined ? [] : typeof args === "string" ? [args] : args;
      this.options = options || {};
      this.stdout = new EventEmitter();
      this.stderr = new EventEmitter();
    }

    static create(program, args, options) {
      return new Command(program, args, options);
    }

    static sidecar(program, args, options) {
      const command = new Command(program, args, options);
      command.options.sidecar = true;
      return command;
    }

    async spawn() {
      const onEvent = new Channel();
      const self = this;
      onEvent.onmessage = function (message) {
        if (!message || typeof message !== "object") {
          return;
        }
        switch (message.event) {
          case "Error":
            self.emit("error", message.payload);
            break;
          case "Terminated":
            self.emit("close", message.payload);
            break;
          case "Stdout":
            self.stdout.emit("data", message.payload);
            break;
          case "Stderr":
            self.stderr.emit("data", message.payload);
            break;
          default:
            break;
        }
      };
      const pid = await invoke("plugin:shell|spawn", {
        program: this.program,
        args: this.args,
        options: this.options,
        onEvent: onEvent,
      });
      return new Child(pid);
    }

    async execute() {
      return invoke("plugin:shell|execute", {
        program: this.program,
        args: this.args,
        options: this.options,
      });
    }
  }

  const shell = {
    open: function (path, openWith) {
      return invoke("plugin:shell|open", { path: path, with: openWith });
    },
    Command: Command,
    Child: Child,
    EventEmitter: EventEmitter,
  };

  window.__gameboxShell = shell;
  Object.defineProperty(bridge, "shell", {
    value: shell,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
