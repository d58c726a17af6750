document.addEventListener("DOMContentLoaded", function () {
  window.__BRIDGE__.window.getCurrentWindow().setTitle(document.title);
}, { once: true });
