// Test pages report what they see to the portal server: POST /report {key, value}.
window.gbReport = function (key, value) {
  return fetch("/report", {method: "POST", body: JSON.stringify({key: key, value: value})});
};
// A command's outcome as {ok, value} or {ok: false, error}.
window.gbOutcome = function (promise) {
  return promise.then(function (value) { return {ok: true, value: value}; },
                      function (error) { return {ok: false, error: String(error)}; });
};
