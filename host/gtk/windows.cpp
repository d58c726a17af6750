// Windows: creation from WindowOptions, the window operations, window events
// and the window queries that pages may send.
#include <algorithm>
#include <cmath>

#include "host/gtk/window_icons.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/util.h"
#include "host/gtk/webview.h"

// After the host headers: Xlib defines macros such as Status and None.
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace host::gtk {
namespace {

Error no_window(const std::string& label) { return Error("window `" + label + "` not found"); }

// Turns a size from the options into pixels GTK can take. NaN, infinity and values below 1 give
// the fallback; the rest is cut to a whole number and capped, so 1280.7 gives 1280 and 40000 gives
// 32767. The cap is applied before the cast because casting a double that does not fit an int is
// undefined.
int logical_size(double v, int fallback) {
  if (!std::isfinite(v) || v < 1) return fallback;
  return static_cast<int>(std::min(v, 32767.0));
}

WindowRec* rec_of(gpointer data) { return static_cast<WindowRec*>(data); }

// _GTK_THEME_VARIANT of the X window: the window manager draws the frame dark.
void set_theme_variant(GdkWindow* gw, std::optional<Theme> theme) {
  // There is no GdkWindow before the widget is realised, and the property exists on X11 only; in
  // both cases nothing happens. No theme counts as light.
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  char dark[] = "dark", light[] = "light";
  gdk_x11_window_set_theme_variant(gw, theme == Theme::Dark ? dark : light);
}

// Runs when the window manager asks to close the window. It stays open only if a listener
// cancelled; otherwise GTK goes on to destroy it and on_destroy follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowRec* rec = rec_of(data);
  bool cancelled = false;
  guarded(rec->backend->core(), [&] { cancelled = rec->backend->close_requested(*rec); });
  return cancelled ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void on_destroy(GtkWidget*, gpointer data) {
  WindowRec* rec = rec_of(data);
  // Read out first, because window_destroyed frees the record and `rec` must not be used after it.
  GtkBackend* backend = rec->backend;
  guarded(backend->core(), [&] { backend->window_destroyed(*rec); });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  WindowRec* rec = rec_of(data);
  // These three flags are what the state queries answer from, so they follow the window manager's
  // report and override any value set in advance by a request.
  rec->fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  rec->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  rec->minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // The changed mask matters: after maximize() has set the flag, a focus change may arrive before
  // the window is maximized. That event also shows "not maximized", but without the mask bit, so
  // the forced state survives it.
  if (rec->forced_maximize && (ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && !rec->maximized) {
    // Restored: the window's own settings apply again.
    rec->forced_maximize = false;
    gtk_window_set_resizable(rec->window, rec->resizable);
    // Must come after the flag is cleared, since the function set is computed from it.
    rec->backend->apply_wm_functions(*rec);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowRec* rec = rec_of(data);
  rec->focused = true;
  guarded(rec->backend->core(), [&] { rec->backend->emit_window_event(*rec, WindowEventKind::Focused); });
  // FALSE lets GTK's own focus handling run too, which keeps gtk_window_is_active up to date.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowRec* rec = rec_of(data);
  rec->focused = false;
  guarded(rec->backend->core(), [&] { rec->backend->emit_window_event(*rec, WindowEventKind::Unfocused); });
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  WindowRec* rec = rec_of(data);
  // A configure event carries both position and size and may repeat old values. Comparing with the
  // last ones yields only real changes; one event can yield Resized and then Moved.
  bool resized = ev->width != rec->last_w || ev->height != rec->last_h;
  bool moved = ev->x != rec->last_x || ev->y != rec->last_y;
  rec->last_w = ev->width;
  rec->last_h = ev->height;
  rec->last_x = ev->x;
  rec->last_y = ev->y;
  guarded(rec->backend->core(), [&] {
    if (resized) rec->backend->emit_window_event(*rec, WindowEventKind::Resized);
    if (moved) rec->backend->emit_window_event(*rec, WindowEventKind::Moved);
  });
  return FALSE;
}

// The first moment the window has a GdkWindow. Functions and theme chosen before then could not be
// applied and are applied here from the record.
void on_realize(GtkWidget* widget, gpointer data) {
  WindowRec* rec = rec_of(data);
  rec->backend->apply_wm_functions(*rec);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (rec->theme) set_theme_variant(gw, rec->theme);
}

// Ctrl with +, - and 0 zooms the page when the window allows it.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
  WindowRec* rec = rec_of(data);
  // Without Ctrl the key goes on to the page.
  if (!(ev->state & GDK_CONTROL_MASK)) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(rec->webview);
  switch (ev->keyval) {
    case GDK_KEY_plus:
    // On layouts where plus is Shift and equals, this lets Ctrl with the bare key zoom in as well.
    case GDK_KEY_equal:
    // Each step is a factor of 1.1, held between 0.25 and 5.0: from 4.8 the next step would be
    // 5.28 and becomes 5.0.
    case GDK_KEY_KP_Add: zoom = std::min(zoom * 1.1, 5.0); break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: zoom = std::max(zoom / 1.1, 0.25); break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: zoom = 1.0; break;
    default: return FALSE;
  }
  webkit_web_view_set_zoom_level(rec->webview, zoom);
  // TRUE ends the handling, so the page does not see the zoom key.
  return TRUE;
}

nlohmann::json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

}  // namespace

// Linear search by label. The pointer is owned by `windows_` and is valid only until
// destroy_without_events removes the window.
WindowRec* GtkBackend::find(const std::string& label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

std::vector<std::string> GtkBackend::window_labels() {
  std::vector<std::string> out;
  for (auto& w : windows_) out.push_back(w->label);
  return out;
}

bool GtkBackend::has_window(const std::string& label) { return find(label) != nullptr; }

bool GtkBackend::is_local_page_url(const std::string& url) const {
  auto parsed = url::Url::parse(url);
  // A URL that cannot be parsed is not a local page.
  return parsed.ok() && is_local_page(*parsed);
}

// Label and parent are checked before anything is built, so those refusals leave nothing behind.
// The record then goes to create_webview, is tied to the GTK window through signal handlers and is
// finally handed to `windows_`.
Status GtkBackend::create_window(const WindowOptions& o) {
  if (!valid_window_label(o.label)) return Error(std::string(kInvalidWindowLabel));
  if (find(o.label)) return Error("a window with label `" + o.label + "` already exists");
  WindowRec* parent = nullptr;
  if (o.parent) {
    parent = find(*o.parent);
    if (!parent) return Error("the parent window `" + *o.parent + "` does not exist");
  }

  auto owned = std::make_unique<WindowRec>();
  WindowRec* rec = owned.get();
  rec->backend = this;
  rec->label = o.label;
  rec->options = o;
  // Copied out of the options because these three can change later, while `options` keeps the
  // values from creation.
  rec->maximizable = o.maximizable;
  rec->resizable = o.resizable;
  rec->theme = o.theme;

  WebKitWebView* view = create_webview(*this, *rec);
  if (!view) return Error("the webview of window `" + o.label + "` could not be created");
  rec->webview = view;
  rec->native = std::make_unique<GtkNativeWebview>(view);

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  rec->window = win;
  // A title that bounded_title refuses becomes empty here instead of failing the creation;
  // set_title reports it as an error.
  gtk_window_set_title(win, bounded_title(o.title).value_or("").c_str());
  gtk_window_set_default_size(win, logical_size(o.width, 800), logical_size(o.height, 600));
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_deletable(win, o.closable);
  gtk_window_set_keep_above(win, o.always_on_top);
  // The two settings exclude each other; when both are asked for, staying on top wins.
  gtk_window_set_keep_below(win, o.always_on_bottom && !o.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
  gtk_window_set_accept_focus(win, o.focusable);
  gtk_window_set_focus_on_map(win, o.focus && o.focusable);
  if (o.visible_on_all_workspaces) gtk_window_stick(win);
  if (parent) gtk_window_set_transient_for(win, parent->window);
  if (o.center) {
    // Centering wins over coordinates, and a lone x or y is ignored: the window manager then
    // places the window.
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  } else if (o.x && o.y && std::isfinite(*o.x) && std::isfinite(*o.y)) {
    // Clamped to the signed 16-bit range of X11 coordinates before the cast, so 100000 becomes
    // 32767.
    gtk_window_move(win, static_cast<int>(std::clamp(*o.x, -32768.0, 32767.0)),
                    static_cast<int>(std::clamp(*o.y, -32768.0, 32767.0)));
  }
  if (o.min_width || o.min_height || o.max_width || o.max_height) {
    GdkGeometry geometry{};
    int mask = 0;
    // One given side is enough to set the hint; the other is filled with a value that does not
    // restrict. A min_width of 400 alone gives 400 x 0, a max_width of 1000 alone gives 1000 x
    // 32767.
    if (o.min_width || o.min_height) {
      geometry.min_width = logical_size(o.min_width.value_or(0), 0);
      geometry.min_height = logical_size(o.min_height.value_or(0), 0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_width || o.max_height) {
      geometry.max_width = logical_size(o.max_width.value_or(32767), 32767);
      geometry.max_height = logical_size(o.max_height.value_or(32767), 32767);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
  }
  if (GList* icons = window_icon_list(core_->context)) {
    gtk_window_set_icon_list(win, icons);
    // GTK takes its own references to the icons, so the list and the references in it are released
    // here.
    g_list_free_full(icons, g_object_unref);
  }

  // The handlers hold the raw record pointer. destroy_without_events disconnects them by that same
  // pointer before the record is freed, so any handler added with other data needs its own
  // disconnect.
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), rec);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), rec);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), rec);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), rec);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), rec);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), rec);
  g_signal_connect(win, "realize", G_CALLBACK(on_realize), rec);
  if (o.zoom_hotkeys_enabled) g_signal_connect(win, "key-press-event", G_CALLBACK(on_zoom_key), rec);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // Showing the window later does not show its children, so the view is shown on its own.
  gtk_widget_show(GTK_WIDGET(view));
  // From here find() knows the window. Only the owning pointer moves, so `rec` and the pointers
  // given to the handlers stay valid.
  windows_.push_back(std::move(owned));
  // The load starts before the window is shown: the web process and the
  // request get going while the window is realised and mapped. Its events
  // come from the loop later, once the window is complete.
  load_window_url(*rec);

  if (o.maximized) {
    gtk_window_maximize(win);
    // Set in advance, so that a query before the first state event already gives the requested
    // state.
    rec->maximized = true;
  }
  if (o.fullscreen) {
    gtk_window_fullscreen(win);
    rec->fullscreen = true;
  }
  if (o.visible) {
    // Presenting shows the window and also asks for the focus; a plain show makes no such request.
    if (o.focus && o.focusable)
      gtk_window_present(win);
    else
      gtk_widget_show(GTK_WIDGET(win));
  }
  return {};
}

// Tells the window manager which actions to offer, computed afresh from the record on each call.
// Call it after changing one of the flags it reads. Before the window is realised it does nothing,
// and on_realize makes up for it.
void GtkBackend::apply_wm_functions(WindowRec& rec) {
  GdkWindow* gw = rec.window ? gtk_widget_get_window(GTK_WIDGET(rec.window)) : nullptr;
  if (!gw) return;
  // Without GDK_FUNC_ALL the bits list what is allowed. A closable window of fixed size that can
  // be neither minimized nor maximized ends up with MOVE and CLOSE.
  int f = GDK_FUNC_MOVE;
  if (rec.resizable || rec.forced_maximize) f |= GDK_FUNC_RESIZE;
  if (rec.options.minimizable) f |= GDK_FUNC_MINIMIZE;
  if (rec.maximizable || rec.forced_maximize) f |= GDK_FUNC_MAXIMIZE;
  if (rec.options.closable) f |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(f));
}

guint32 GtkBackend::server_time(WindowRec& rec) {
  GtkWidget* w = GTK_WIDGET(rec.window);
  // The time is asked of the X server through the window's own X window, so a window that was
  // never shown is realised first. On other display systems GDK_CURRENT_TIME stands for "no
  // timestamp".
  if (!gtk_widget_get_realized(w)) gtk_widget_realize(w);
  GdkWindow* gw = gtk_widget_get_window(w);
  if (gw && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
  return GDK_CURRENT_TIME;
}

Status GtkBackend::show(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  gtk_widget_show(GTK_WIDGET(rec->window));
  return {};
}

Status GtkBackend::hide(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(rec->window));
  return {};
}

Status GtkBackend::minimize(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  gtk_window_iconify(rec->window);
  return {};
}

Status GtkBackend::unminimize(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  gtk_window_deiconify(rec->window);
  // Cleared at once; minimize() by contrast leaves the flag to the next state event.
  rec->minimized = false;
  return {};
}

Status GtkBackend::set_focus(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  // A real timestamp: window managers refuse activation requests that carry none.
  gtk_window_present_with_time(rec->window, server_time(*rec));
  return {};
}

Status GtkBackend::set_fullscreen(const std::string& label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  if (on)
    gtk_window_fullscreen(rec->window);
  else
    gtk_window_unfullscreen(rec->window);
  rec->fullscreen = on;  // until the window manager reports the new state
  return {};
}

Status GtkBackend::set_title(const std::string& label, const std::string& title) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  auto bounded = bounded_title(title);
  if (!bounded) return Error("the title is not valid UTF-8");
  // The title the window already has changes nothing: neither the X server
  // nor the window manager hears of it (pages may set the same title on
  // every message or frame).
  const char* shown = gtk_window_get_title(rec->window);
  // GTK returns null when no title is set, hence the test before the comparison.
  if (shown && *bounded == shown) return {};
  gtk_window_set_title(rec->window, bounded->c_str());
  return {};
}

Status GtkBackend::maximize(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  if (!rec->resizable || !rec->maximizable) {
    // Window managers do not maximize a window of fixed size or without the
    // maximize function; allow both now, before the request reaches them (the
    // toolkit would only update the size hints on its next layout).
    rec->forced_maximize = true;
    gtk_window_set_resizable(rec->window, TRUE);
    // A window that is not yet realised has no hints at the window manager to clear.
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(rec->window))) {
      GdkGeometry none{};
      gdk_window_set_geometry_hints(gw, &none, static_cast<GdkWindowHints>(0));
    }
    // `forced_maximize` is already set, so this adds resize and maximize whatever the window's own
    // settings are. They return when on_window_state sees the window restored.
    apply_wm_functions(*rec);
  }
  gtk_window_maximize(rec->window);
  return {};
}

Status GtkBackend::set_maximizable(const std::string& label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->maximizable = on;
  apply_wm_functions(*rec);
  return {};
}

Status GtkBackend::set_resizable(const std::string& label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->resizable = on;
  // While a forced maximize lasts the window has to stay resizable. Turning it off then only
  // changes the record, and the new value takes effect on restore.
  gtk_window_set_resizable(rec->window, on || rec->forced_maximize);
  apply_wm_functions(*rec);
  return {};
}

Status GtkBackend::close(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  // gtk_widget_destroy sends no "delete-event", so the listeners have to be asked here; they are
  // asked once on either way of closing.
  if (close_requested(*rec)) return {};
  gtk_widget_destroy(GTK_WIDGET(rec->window));  // "destroy" forgets the window
  return {};
}

Result<bool> GtkBackend::is_fullscreen(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  return rec->fullscreen;
}

Result<bool> GtkBackend::is_maximizable(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  return rec->maximizable;
}

Status GtkBackend::with_native_webview(const std::string& label, const std::function<void(NativeWebview&)>& fn) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  // Called directly, before this returns. The webview belongs to the window's record, so `fn` must
  // not keep the reference beyond the window's life.
  fn(*rec->native);
  return {};
}

Status GtkBackend::listen_window_events(const std::string& label,
                                        std::function<void(const WindowEvent&)> listener) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  // Shared pointers let the emitting methods copy the list cheaply and keep each listener alive
  // while it runs.
  rec->listeners.push_back(std::make_shared<std::function<void(const WindowEvent&)>>(std::move(listener)));
  return {};
}

bool GtkBackend::close_requested(WindowRec& rec) {
  WindowEvent event(WindowEventKind::CloseRequested);
  auto listeners = rec.listeners;  // a listener may add listeners
  // All listeners are called even after one has cancelled; the shared event carries the answer.
  for (auto& l : listeners) (*l)(event);
  return event.close_cancelled();
}

void GtkBackend::emit_window_event(WindowRec& rec, WindowEventKind kind) {
  if (rec.listeners.empty()) return;
  WindowEvent event(kind);
  // A copy, as in close_requested: a listener that adds another would otherwise invalidate the
  // loop's iterators. The new one first hears the next event.
  auto listeners = rec.listeners;
  for (auto& l : listeners) (*l)(event);
}

void GtkBackend::window_destroyed(WindowRec& rec) {
  // Sent while the window is still in `windows_`, so listeners can still find it by label. The
  // record is gone after the next call, which is why the test for the last window looks only at
  // the backend.
  emit_window_event(rec, WindowEventKind::Destroyed);
  destroy_without_events(rec);
  // The last window closed by its user ends the application.
  if (windows_.empty() && !quit_requested_) request_exit(0);
}

// Takes a window apart without telling its listeners. It serves two paths: from window_destroyed
// GTK is already destroying the window, from prepare_for_exit this method has to do it.
void GtkBackend::destroy_without_events(WindowRec& rec) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == &rec; });
  if (it == windows_.end()) return;
  // Keeps the record alive to the end of the method although it has left `windows_`; `rec` refers
  // to this very object.
  std::unique_ptr<WindowRec> owned = std::move(*it);
  windows_.erase(it);
  core_->events.forget_webview(rec.label);
  drop_start_scripts(rec);
  release_page_resources(rec);
  g_signal_handlers_disconnect_by_data(rec.webview, &rec);
  g_signal_handlers_disconnect_by_data(rec.content, &rec);
  // Must precede the destroy below: with on_destroy still connected, exit would come back through
  // window_destroyed for a window already removed.
  g_signal_handlers_disconnect_by_data(rec.window, &rec);
  webkit_user_content_manager_unregister_script_message_handler_in_world(rec.content, kIpcHandler, kRelayWorld);
  g_object_unref(rec.content);
  // False on the path from "destroy", where GTK finishes the job by itself.
  if (!gtk_widget_in_destruction(GTK_WIDGET(rec.window))) gtk_widget_destroy(GTK_WIDGET(rec.window));
}

void GtkBackend::prepare_for_exit() {
  // All windows are hidden first, so they vanish together while the slower teardown runs one by
  // one. The loop ends because each call removes the last entry, and no Destroyed event or exit
  // request comes from it.
  for (auto& w : windows_) gtk_widget_hide(GTK_WIDGET(w->window));
  while (!windows_.empty()) destroy_without_events(*windows_.back());
  tray_clear();
  hotkeys_clear();
}

// ---- page commands for windows beyond the core's own ----

bool GtkBackend::window_command(Invocation& inv) {
  // True means the command was answered, rejections included; false leaves it to other handlers.
  // Display commands are tried first, before the service name is looked at.
  if (display_command(inv)) return true;
  const std::string service(inv.service());
  const std::string name(inv.name());
  if (service != "window") return false;
  static const char* const kProvided[] = {
      "title",          "theme",          "is_visible",       "is_focused",   "is_maximized",
      "is_minimized",   "is_resizable",   "is_decorated",     "is_minimizable", "is_closable",
      "is_always_on_top", "is_enabled",   "inner_size",       "outer_size",   "inner_position",
      "outer_position", "scale_factor",   "set_theme",        "internal_toggle_maximize"};
  if (std::none_of(std::begin(kProvided), std::end(kProvided), [&](const char* n) { return name == n; }))
    return false;

  auto label = inv.string_arg("label");
  // The comma expression rejects the call and returns true, so nobody else answers it a second
  // time.
  if (!label.ok()) return inv.reject(label.error().message), true;
  WindowRec* rec = find(*label);
  if (!rec) return inv.reject("window not found"), true;
  GtkWidget* w = GTK_WIDGET(rec->window);
  // Null until the window is realised. Frame sizes and positions are then reported as zeros.
  GdkWindow* gw = gtk_widget_get_window(w);
  const int scale = gtk_widget_get_scale_factor(w);

  if (name == "title") {
    const char* t = gtk_window_get_title(rec->window);
    inv.resolve(t ? t : "");
  } else if (name == "theme") {
    // A window with no theme of its own reports "light".
    inv.resolve(rec->theme == Theme::Dark ? "dark" : "light");
  } else if (name == "set_theme") {
    // The bridge sends the theme as `value`, like every window setter.
    auto v = inv.json_arg("value");
    if (!v.ok()) return inv.reject(v.error().message), true;
    // Null drops the window's own theme; the frame variant then goes back to light.
    if (v->is_null()) {
      rec->theme.reset();
    } else if (v->is_string() && (*v == "dark" || *v == "light")) {
      rec->theme = *v == "dark" ? Theme::Dark : Theme::Light;
    } else {
      return inv.reject(inv.invalid_args("value", "unknown variant, expected `light` or `dark`")), true;
    }
    // For a window not yet realised this does nothing; on_realize applies the stored theme.
    set_theme_variant(gw, rec->theme);
    inv.resolve(nullptr);
  } else if (name == "is_visible") {
    inv.resolve(static_cast<bool>(gtk_widget_get_visible(w)));
  } else if (name == "is_focused") {
    inv.resolve(static_cast<bool>(gtk_window_is_active(rec->window)));
  } else if (name == "is_maximized") {
    inv.resolve(rec->maximized);
  } else if (name == "is_minimized") {
    inv.resolve(rec->minimized);
  } else if (name == "is_resizable") {
    inv.resolve(rec->resizable);
  } else if (name == "is_decorated") {
    inv.resolve(static_cast<bool>(gtk_window_get_decorated(rec->window)));
  } else if (name == "is_minimizable") {
    inv.resolve(rec->options.minimizable);
  } else if (name == "is_closable") {
    inv.resolve(static_cast<bool>(gtk_window_get_deletable(rec->window)));
  } else if (name == "is_always_on_top") {
    inv.resolve(rec->options.always_on_top);
  } else if (name == "is_enabled") {
    inv.resolve(static_cast<bool>(gtk_widget_get_sensitive(w)));
  } else if (name == "scale_factor") {
    inv.resolve(static_cast<double>(scale));
  } else if (name == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(rec->window, &width, &height);
    // GTK counts in logical pixels and the page gets physical ones: 800 x 600 at scale 2 is
    // reported as 1600 x 1200. The other sizes and positions below are scaled the same way.
    inv.resolve(size_json(width * scale, height * scale));
  } else if (name == "outer_size") {
    GdkRectangle frame{};
    // The frame extents include the window manager's title bar and borders, unlike the inner size.
    if (gw) gdk_window_get_frame_extents(gw, &frame);
    inv.resolve(size_json(frame.width * scale, frame.height * scale));
  } else if (name == "inner_position") {
    int x = 0, y = 0;
    if (gw) gdk_window_get_origin(gw, &x, &y);
    inv.resolve(position_json(x * scale, y * scale));
  } else if (name == "outer_position") {
    GdkRectangle frame{};
    if (gw) gdk_window_get_frame_extents(gw, &frame);
    inv.resolve(position_json(frame.x * scale, frame.y * scale));
  } else if (name == "internal_toggle_maximize") {
    // Unlike maximize(), the toggle respects the window's settings: a window of fixed size is left
    // alone and the call still succeeds.
    if (rec->maximizable && rec->resizable) {
      if (rec->maximized)
        gtk_window_unmaximize(rec->window);
      else
        gtk_window_maximize(rec->window);
    }
    inv.resolve(nullptr);
  }
  return true;
}

}  // namespace host::gtk
