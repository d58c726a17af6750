// Lets an end-to-end test run script in the page that includes this file, in
// the manner of a browser driver, through the portal's report store:
//   the test adds {id, code} under the key "run:<window label>";
//   the page runs code as the body of an async function and adds
//   {id, ok: true, value} or {id, ok: false, error} under "ran:<window label>".
// Entries that were there before the page loaded are skipped, so a reloaded
// page does not run them again. Once it listens the page reports
// {href, title} under "ready:<window label>".
(function () {
  "use strict";

  var meta = window.__GAMEBOX_METADATA__ || {};
  var label = meta.windowLabel || "unknown";
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  var nativeFetch = window.fetch.bind(window);

  function report(key, value) {
    return nativeFetch("/report", {method: "POST", body: JSON.stringify({key: key, value: value})});
  }

  function pending() {
    return nativeFetch("/reports?key=" + encodeURIComponent("run:" + label), {cache: "no-store"})
      .then(function (response) { return response.json(); });
  }

  function describe(error) {
    if (error instanceof Error) return error.message ? error.name + ": " + error.message : error.name;
    return String(error);
  }

  async function run(entry) {
    var outcome;
    try {
      var value = await new AsyncFunction(entry.code)();
      outcome = {id: entry.id, ok: true, value: value === undefined ? null : value};
    } catch (error) {
      outcome = {id: entry.id, ok: false, error: describe(error)};
    }
    try {
      JSON.stringify(outcome);
    } catch (error) {
      outcome = {id: entry.id, ok: false, error: "the result cannot be sent: " + describe(error)};
    }
    await report("ran:" + label, outcome);
  }

  var seen = 0;
  function poll() {
    pending().then(function (list) {
      var fresh = list.slice(seen);
      seen = list.length;
      fresh.forEach(run);
    }).catch(function () {}).then(function () {
      setTimeout(poll, 100);
    });
  }

  pending().then(function (list) {
    seen = list.length;
    return report("ready:" + label, {href: location.href, title: document.title});
  }).then(function () {
    setTimeout(poll, 100);
  });
})();
