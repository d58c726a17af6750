// Page scripts that the host itself puts into every page, and the protocol
// between them and the native side.
//
// Injection order at document start, top frame only, main world:
//   1. metadata     window.__GAMEBOX_METADATA__ = {windowLabel, webviewLabel}
//                   (generated per webview by the backend, frozen, non-writable)
//   2. internal()   window.__GAMEBOX_INTERNALS__: invoke, callback registry,
//                   Channel; reads __GAMEBOX_METADATA__
//   3. the six page bridge scripts (application context), while the
//      configuration's global_page_bridge flag is on
//   4. the services' own page scripts: dialog_init(), shell_init(),
//      opener_init()
// and in the isolated script world "gamebox" (top frame only) the relay
// script of the backend.
//
// Request (main world -> isolated relay): internal() dispatches on `window`
//   new CustomEvent("__gamebox_ipc_request", {detail: JSON.stringify(
//       {id: <number>, cmd: <command key>, payload: <argument object>})})
// The relay posts {id, cmd, payload, url: location.href} to the native
// script message handler "gamebox_ipc" (with reply). The native side
// attributes the command to that document, admits it, and answers.
// Response (isolated relay -> main world): on `window`
//   new CustomEvent("__gamebox_ipc_response", {detail: JSON.stringify(
//       {id, ok: true, value} | {id, ok: false, error: <text>})})
// internal() resolves or rejects the promise of `id` with value / error.
//
// Callbacks and channels (native -> page): the native side evaluates, in the
// main world,
//   window.__GAMEBOX_INTERNALS__.runCallback(<id>, <json value>)
// A Channel is passed in arguments as the text "__CHANNEL__:" + id; its
// messages arrive as runCallback(id, {index: n, message: m}) and are handed to
// the channel's onmessage strictly in index order (early ones are held); the
// message {index: n, end: true} unregisters the callback once every message
// before n has been delivered.
#pragma once

#include <string_view>

namespace host::scripts {

std::string_view internal();     // main-world internals (invoke, callbacks, Channel)
std::string_view dialog_init();  // window.alert / window.confirm -> dialog commands
std::string_view shell_init();   // target="_blank" links -> "plugin:shell|open"
std::string_view opener_init();  // links to other origins -> "plugin:opener|open_url"

}  // namespace host::scripts
