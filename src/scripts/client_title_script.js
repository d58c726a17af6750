document.addEventListener("DOMContentLoaded", function () {
  var title = document.title;
  title = title.replace("-", " - ");
  title = title.replace("官网入口", "");
  title = title.replace("官网", "");
  title = title.replace("岚岫", "");
  title = title + " - 岚岫游戏 | 小提示: 1.F11键进入全屏/Esc键取消全屏. 2.Alt + ← 返回上一页. 3.按Ctrl+R键刷新游戏.";
  if (title.indexOf(" - ") === 0) {
    title = title.substring(3);
  }
  window.__BRIDGE__.window.getCurrentWindow().setTitle(title);
}, { once: true });
