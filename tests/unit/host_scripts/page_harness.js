// A tiny page for the page scripts under node: a window that is an
// EventTarget, a document with a body, anchors, location, and a fake native
// side behind the "__gamebox_ipc_request" / "__gamebox_ipc_response" events.
//
//   node page_harness.js <script dir> <cases.js> --list
//   node page_harness.js <script dir> <cases.js> <case name>
//
// A cases file exports {name: {scripts: [file names], run: async (page) => {}}}.
// The named scripts are read from <script dir> and run in order as classic
// scripts; then run(page) is awaited. Exit code 0 and "ok <name>" when the case
// passes; 1 and the reason otherwise. Any unhandled rejection or uncaught
// exception fails the case.
"use strict";

const fs = require("fs");
const path = require("path");
const vm = require("vm");

const [scriptDir, casesFile, caseName] = process.argv.slice(2);
if (!scriptDir || !casesFile || !caseName) {
  console.error("usage: node page_harness.js <script dir> <cases.js> (--list | <case>)");
  process.exit(2);
}
const cases = require(path.resolve(casesFile));
if (caseName === "--list") {
  console.log(Object.keys(cases).join("\n"));
  process.exit(0);
}
const testCase = cases[caseName];
if (!testCase) {
  console.error("no case named " + caseName);
  process.exit(2);
}

function fail(reason) {
  console.log("not ok " + caseName + ": " + reason);
  process.exit(1);
}
process.on("unhandledRejection", (reason) => fail("unhandled rejection: " + String(reason)));
process.on("uncaughtException", (error) => fail("uncaught exception: " + (error && error.stack ? error.stack : error)));

// ---- the fake DOM ----

class FakeElement extends EventTarget {
  constructor(tagName, parent) {
    super();
    this.tagName = tagName.toUpperCase();
    this.parentElement = parent || null;
    this.style = {};
    this.textContent = "";
    this.id = "";
  }
}
class FakeAnchor extends FakeElement {
  constructor(parent, href, target) {
    super("a", parent);
    this.href = href;
    this.target = target || "";
  }
}
class FakeArea extends FakeElement {}

class FakeMouseEvent extends Event {
  constructor(type, init, path) {
    super(type, { cancelable: true, bubbles: true });
    this.button = init.button || 0;
    this.ctrlKey = Boolean(init.ctrlKey);
    this.shiftKey = Boolean(init.shiftKey);
    this.metaKey = Boolean(init.metaKey);
    this.altKey = Boolean(init.altKey);
    this._path = path;
  }
  composedPath() {
    return this._path.slice();
  }
}

const win = new EventTarget();
const documentNode = new EventTarget();
documentNode.readyState = "loading";
documentNode.body = null;
documentNode.title = "";
const html = new FakeElement("html", null);
const body = new FakeElement("body", html);

const elementsById = new Map();
documentNode.getElementById = (id) => elementsById.get(id) || null;
documentNode.querySelector = (selector) =>
  selector.startsWith("#") ? elementsById.get(selector.slice(1)) || null : null;

globalThis.window = win;
globalThis.document = documentNode;
globalThis.HTMLAnchorElement = FakeAnchor;
globalThis.HTMLAreaElement = FakeArea;
win.document = documentNode;
win.CustomEvent = CustomEvent;
win.location = { href: "https://portal.example/pc.php", origin: "https://portal.example" };
win.__GAMEBOX_METADATA__ = Object.freeze({ windowLabel: "main", webviewLabel: "main" });
const reported = [];
win.reportError = (error) => reported.push(error);

// ---- the fake native side ----

const sent = []; // {id, cmd, payload}
let responder = () => ({ ok: true, value: null });
let answering = true;

win.addEventListener("__gamebox_ipc_request", (event) => {
  const request = JSON.parse(event.detail);
  sent.push(request);
  if (!answering) {
    return;
  }
  let answer;
  try {
    answer = responder(request.cmd, request.payload, request);
  } catch (error) {
    answer = { ok: false, error: String(error) };
  }
  if (answer === undefined) {
    return; // this request stays unanswered
  }
  setTimeout(() => respond(Object.assign({ id: request.id }, answer)), 0);
});

function respond(answer) {
  win.dispatchEvent(new CustomEvent("__gamebox_ipc_response", { detail: JSON.stringify(answer) }));
}

// ---- what a case sees ----

const page = {
  window: win,
  document: documentNode,
  body: body,
  sent: sent,
  reported: reported,
  commands: () => sent.map((request) => request.cmd),
  answer(fn) {
    responder = fn;
  },
  holdAnswers() {
    answering = false;
  },
  respond: respond,
  // Lets every pending timer and promise settle.
  settle: () => new Promise((resolve) => setTimeout(resolve, 5)),
  element(tagName, id, parent) {
    const element = new FakeElement(tagName, parent || body);
    element.id = id || "";
    if (id) {
      elementsById.set(id, element);
    }
    return element;
  },
  anchor(href, target, parent) {
    return new FakeAnchor(parent || body, href, target);
  },
  // The document is parsed: body in place, DOMContentLoaded fired.
  loaded() {
    documentNode.body = body;
    documentNode.readyState = "interactive";
    // It bubbles from the document to window.
    const event = new Event("DOMContentLoaded", { bubbles: true });
    documentNode.dispatchEvent(event);
    win.dispatchEvent(event);
  },
  // A click on `target`, bubbling up to the body, the document and window.
  // Returns the event.
  click(target, init) {
    const chain = [];
    for (let node = target; node; node = node.parentElement) {
      chain.push(node);
    }
    chain.push(documentNode, win);
    const event = new FakeMouseEvent("click", init || {}, chain);
    for (const node of chain) {
      node.dispatchEvent(event);
    }
    return event;
  },
  fail: fail,
};

function check(condition, message) {
  if (!condition) {
    throw new Error(message);
  }
}
function same(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) {
    throw new Error((message ? message + ": " : "") + "got " + a + ", expected " + e);
  }
}
page.check = check;
page.same = same;

// ---- run ----

(async () => {
  for (const name of testCase.scripts) {
    const file = path.join(scriptDir, name);
    vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file });
  }
  await testCase.run(page);
  await page.settle();
  console.log("ok " + caseName);
  process.exit(0);
})().catch((error) => fail(error && error.stack ? error.stack : String(error)));
