document.addEventListener("DOMContentLoaded", function () {
  var iframe = document.querySelector('iframe[name="topFrame"]');
  if (iframe) {
    iframe.style.display = "none";
  }
  var frame = document.getElementsByName("topFrame")[0];
  if (frame && frame.tagName.toLowerCase() === "frame") {
    var parent = frame.parentElement;
    if (parent && parent.tagName.toLowerCase() === "frameset") {
      parent.setAttribute("rows", "0,*");
    }
  }
}, { once: true });
