  // =====================================================================
  // mocks
  // =====================================================================

  const mocks = {
    // Every command goes to handler(cmd, args) instead of the host; its
    // result (or promise) is the answer.
    mockIPC: function (handler) {
      if (typeof handler !== "function") {
        throw new TypeError("mockIPC: the handler must be a function");
      }
      mockedInvoke = handler;
    },
    // The page's window becomes `current`, and the window list is `current`
    // followed by `others`.
    mockWindows: function (current, ...others) {
      mockedWindows = { current: current, all: [current].concat(others) };
    },
    clearMocks: function () {
      mockedInvoke = null;
      mockedWindows = null;
    },
  };

