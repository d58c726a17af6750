window.addEventListener("contextmenu", function (event) {
  event.preventDefault();
});
document.addEventListener("DOMContentLoaded", function () {
  document.body.style.userSelect = "none";
  document.body.style.msUserSelect = "none";
  // WebKit knows the property only under its prefixed name.
  document.body.style.webkitUserSelect = "none";
});
