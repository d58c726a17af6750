// Starter page script: answers the greet form when the page has one.
const { invoke } = window.__BRIDGE__.core;

function element(id) {
  return document.getElementById(id);
}

window.addEventListener("DOMContentLoaded", () => {
  const input = element("greet-input");
  const output = element("greet-msg");
  const form = element("greet-form");
  if (!form) {
    return;
  }
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    output.textContent = await invoke("greet", { name: input.value });
  });
});
