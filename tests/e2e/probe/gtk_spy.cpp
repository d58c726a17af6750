// A small library for the end-to-end tests, loaded into the program under test
// with LD_PRELOAD, that shows what the program does not expose otherwise.
//
// Mute: it stands in front of WebKit's webkit_web_view_set_is_muted,
// passes each call on, then asks the webview itself whether it is muted
// (webkit_web_view_get_is_muted) and appends "<asked> <now>" to the file named
// by GAMEBOX_MUTE_SPY. Processes without WebKit never call it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

using SetMuted = void (*)(void*, int);
using GetMuted = int (*)(void*);

void webkit_web_view_set_is_muted(void* view, int muted) {
  static auto set = reinterpret_cast<SetMuted>(dlsym(RTLD_NEXT, "webkit_web_view_set_is_muted"));
  static auto get = reinterpret_cast<GetMuted>(dlsym(RTLD_NEXT, "webkit_web_view_get_is_muted"));
  if (set) set(view, muted);
  const char* path = std::getenv("GAMEBOX_MUTE_SPY");
  if (!path || !get) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%d %d\n", muted ? 1 : 0, get(view) ? 1 : 0);
    std::fclose(out);
  }
}

}  // extern "C"

// The texts that GTK lays out for drawing in this process (a tooltip's
// among them), one a line, appended to the file named by GAMEBOX_TEXT_SPY.
extern "C" {

using SetLayoutText = void (*)(void*, const char*, int);

void pango_layout_set_text(void* layout, const char* text, int length) {
  static auto real = reinterpret_cast<SetLayoutText>(dlsym(RTLD_NEXT, "pango_layout_set_text"));
  if (real) real(layout, text, length);
  const char* path = std::getenv("GAMEBOX_TEXT_SPY");
  if (!path || !text) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%.*s\n", length < 0 ? static_cast<int>(__builtin_strlen(text)) : length, text);
    std::fclose(out);
  }
}

}  // extern "C"
