// Global hot keys: XGrabKey on the root window in every lock-key variant,
// BadAccess detected with a GDK error trap, key events taken from the X event
// stream by a GDK filter, detectable auto-repeat so that a held key gives one
// press and one release.
#include "host/gtk/hotkeys.h"

#include "host/gtk/keys.h"

// After the host headers: Xlib defines macros such as Status and None.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace host::gtk {
namespace {

// The modifiers that tell shortcuts apart. Lock keys and pointer buttons also set bits in an
// event's state and are masked out: Control with Num Lock on Mod2 arrives as 0x14, and 0x14 masked
// gives 0x04, ControlMask.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Finds which of the eight modifier bits a key is bound to. The map holds max_keypermod key codes
// per modifier, so a match in row 4 gives 1 << 4, Mod2Mask. A key that is missing or bound to no
// modifier gives 0.
unsigned modifier_mask_of(Display* dpy, KeySym sym) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  // Unused slots of the map hold 0, so a key code of 0 would match an empty slot and yield a wrong
  // modifier.
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

// Removing the event keeps GDK from handling a key press that a shortcut has used.
GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* hotkeys = static_cast<GtkBackend::Hotkeys*>(data);
  return hotkeys->on_x_event(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

// GDK would otherwise go on calling the filter with a pointer to this destroyed object. Function
// and data must be the same pair that connect() installed.
GtkBackend::Hotkeys::~Hotkeys() {
  if (filter_installed) gdk_window_remove_filter(nullptr, key_filter, this);
}

// Runs on the first add(). `display` doubles as the mark that setup is done; it stays null after a
// failure, so the next add() tries again. `lock_variants` is computed once, so that ungrab()
// releases the same combinations that add() grabbed.
Status GtkBackend::Hotkeys::connect() {
  if (display) return {};
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return Error("global shortcuts need an X11 display");
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  display = dpy;
  root = gdk_x11_get_default_root_xwindow();
  lock_variants = lock_combinations(
      {LockMask, modifier_mask_of(dpy, XK_Num_Lock), modifier_mask_of(dpy, XK_Scroll_Lock)});
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  gdk_window_add_filter(nullptr, key_filter, this);
  filter_installed = true;
  return {};
}

// Also used after a partly failed add(), when only some variants are grabbed, hence the ignored
// errors.
void GtkBackend::Hotkeys::ungrab(const Entry& e) {
  auto* dpy = static_cast<Display*>(display);
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : lock_variants) XUngrabKey(dpy, static_cast<int>(e.keycode), e.modifiers | v, root);
  gdk_x11_display_error_trap_pop_ignored(gd);
}

Status GtkBackend::Hotkeys::add(std::uint32_t id, std::uint32_t modifiers, const std::string& key,
                               std::function<void(std::uint32_t, bool)> handler) {
  if (Status s = connect(); !s.ok()) return s;
  auto* dpy = static_cast<Display*>(display);
  KeySym sym = keysym_for_key(key);
  if (!sym) return Error("unknown key `" + key + "`");
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (!code) return Error("the key `" + key + "` is not on this keyboard");

  Entry e;
  e.id = id;
  e.keycode = code;
  e.modifiers = x11_modifiers(modifiers);
  e.handler = std::move(handler);
  // Duplicates must be refused before grabbing. X lets a client grab its own combination again, so
  // no error would show it, and an ungrab after a failure would release the older entry's keys.
  for (const Entry& other : entries) {
    if (other.id == id) return Error("the shortcut is already registered");
    if (other.keycode == e.keycode && other.modifiers == e.modifiers)
      return Error("the key combination is already registered");
  }

  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  // With owner_events False the events are reported for the root window, which on_x_event checks.
  // The asynchronous modes keep keyboard and pointer from freezing while a grab is active.
  for (unsigned v : lock_variants)
    XGrabKey(dpy, static_cast<int>(e.keycode), e.modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
  int error = gdk_x11_display_error_trap_pop(gd);  // synchronises with the server
  // One refused variant fails the whole shortcut, and the variants that were granted are released
  // again. An entry is stored only when every variant is held.
  if (error) {
    ungrab(e);
    if (error == BadAccess) return Error("the key combination is already registered by another program");
    return Error("the key combination cannot be registered (X error " + std::to_string(error) + ")");
  }
  entries.push_back(std::move(e));
  return {};
}

Status GtkBackend::Hotkeys::remove(std::uint32_t id) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->id != id) continue;
    ungrab(*it);
    entries.erase(it);
    return {};
  }
  return Error("the shortcut is not registered");
}

// The display connection and the filter stay, so shortcuts can be added again afterwards.
void GtkBackend::Hotkeys::clear() {
  for (const Entry& e : entries) ungrab(e);
  entries.clear();
}

bool GtkBackend::Hotkeys::on_x_event(void* xevent) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return false;
  if (ev->xkey.window != root) return false;
  auto* dpy = static_cast<Display*>(display);

  for (Entry& e : entries) {
    if (ev->xkey.keycode != e.keycode) continue;
    if (ev->type == KeyPress) {
      // Only a press compares modifiers. For Ctrl+F5 the player may let go of Ctrl first, and the
      // release of F5 then comes without ControlMask; `held` identifies it instead.
      if ((ev->xkey.state & kRelevantModifiers) != e.modifiers) continue;
      if (e.held) return true;  // auto-repeat while held
      e.held = true;
    } else {
      if (!e.held) continue;
      // Without detectable auto-repeat a held key sends release/press pairs
      // with one timestamp: that release is not the key being let go.
      if (XEventsQueued(dpy, QueuedAfterReading)) {
        XEvent next;
        XPeekEvent(dpy, &next);
        if (next.type == KeyPress && next.xkey.keycode == ev->xkey.keycode && next.xkey.time == ev->xkey.time)
          return true;
      }
      e.held = false;
    }
    // The handler may register or unregister shortcuts: copy what it needs.
    auto handler = e.handler;
    std::uint32_t id = e.id;
    bool pressed = ev->type == KeyPress;
    guarded(backend->core(), [&] { handler(id, pressed); });
    // The handler may have changed `entries`, so neither `e` nor the loop may be used after the
    // call.
    return true;
  }
  return false;
}

Status GtkBackend::register_hotkey(std::uint32_t id, std::uint32_t modifiers, const std::string& key,
                                   std::function<void(std::uint32_t id, bool pressed)> handler) {
  return hotkeys_->add(id, modifiers, key, std::move(handler));
}

Status GtkBackend::unregister_hotkey(std::uint32_t id) { return hotkeys_->remove(id); }

void GtkBackend::hotkeys_clear() { hotkeys_->clear(); }

}  // namespace host::gtk
