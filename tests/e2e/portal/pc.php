<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>测试门户</title>
<script src="/report.js"></script>
</head>
<body>
<p>test portal</p>
<script>
// Sends the page commands the end-to-end tests look at, one after the other,
// and reports each outcome under its own key.
(function () {
  var internals = window.__GAMEBOX_INTERNALS__;
  if (!internals) {
    gbReport("portal", {href: location.href, internals: false});
    return;
  }
  // A request sent past the page's internals: its answer is found by id.
  function raw(detail, id) {
    return new Promise(function (resolve) {
      function listener(event) {
        var answer;
        try { answer = JSON.parse(event.detail); } catch (e) { return; }
        if (answer.id !== id) return;
        window.removeEventListener("__gamebox_ipc_response", listener);
        resolve(answer);
      }
      window.addEventListener("__gamebox_ipc_response", listener);
      window.dispatchEvent(new CustomEvent("__gamebox_ipc_request", {detail: detail}));
    });
  }
  var steps = [
    ["greet_abc", function () { return gbOutcome(internals.invoke("greet", {name: "abc"})); }],
    ["greet_no_name", function () { return gbOutcome(internals.invoke("greet", {})); }],
    ["greet_number", function () { return gbOutcome(internals.invoke("greet", {name: 5})); }],
    ["nosuch", function () { return gbOutcome(internals.invoke("nosuch", {})); }],
    ["updater_check", function () { return gbOutcome(internals.invoke("plugin:updater|check", {})); }],
    ["get_all_windows", function () { return gbOutcome(internals.invoke("plugin:window|get_all_windows")); }],
    ["metadata", function () { return Promise.resolve({ok: true, value: window.__GAMEBOX_METADATA__}); }],
    ["malformed_not_json", function () { return raw("{not json", null); }],
    ["malformed_cmd_number", function () { return raw(JSON.stringify({id: 987654, cmd: 42, payload: {}}), 987654); }],
    ["malformed_payload_text", function () { return raw(JSON.stringify({id: 987655, cmd: "greet", payload: "x"}), 987655); }],
    ["malformed_detail_object", function () { return raw({id: 1, cmd: "greet"}, null); }],
    ["greet_after_malformed", function () { return gbOutcome(internals.invoke("greet", {name: "again"})); }],
  ];
  var chain = gbReport("portal", {href: location.href, internals: true});
  steps.forEach(function (step) {
    chain = chain.then(step[1]).then(function (outcome) { return gbReport(step[0], outcome); });
  });
  chain.then(function () { return gbReport("portal_done", true); });
})();
</script>
</body>
</html>
