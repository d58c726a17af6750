// A small library for the end-to-end tests, loaded into the program under test
// with LD_PRELOAD: it stands in front of WebKit's webkit_web_view_set_is_muted,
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
