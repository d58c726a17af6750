window.open = function (url, name, features) {
  var width = 800;
  var height = 600;
  if (features) {
    String(features).split(",").forEach(function (piece) {
      var parts = piece.split("=");
      var key = (parts[0] || "").trim();
      var value = (parts[1] || "").trim();
      if (key === "width") {
        width = parseInt(value, 10);
      } else if (key === "height") {
        height = parseInt(value, 10);
      }
    });
  }
  var options = {
    title: "岚岫游戏盒子",
    width: width,
    height: height,
    theme: "dark",
    center: true,
    resizable: false,
    visible: true,
    parent: "main"
  };
  if (url !== undefined) {
    options.url = url;
  }
  return new window.__BRIDGE__.bridgeWindow.BridgeWindow(name ? name : "newwindow", options);
};
