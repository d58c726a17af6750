// System-wide hot keys: passive key grabs on the X root window.
#pragma once

#include <functional>
#include <vector>

#include "host/gtk/gtk_backend.h"

namespace host::gtk {

struct GtkBackend::Hotkeys {
  explicit Hotkeys(GtkBackend* b) : backend(b) {}
  ~Hotkeys();

  struct Entry {
    std::uint32_t id = 0;
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X mask without lock keys
    std::function<void(std::uint32_t, bool)> handler;
    bool held = false;
  };

  Status add(std::uint32_t id, std::uint32_t modifiers, const std::string& key,
             std::function<void(std::uint32_t, bool)> handler);
  Status remove(std::uint32_t id);
  void clear();
  // An X event (XEvent*); true when it was a key event of ours.
  bool on_x_event(void* xevent);

  GtkBackend* backend;
  void* display = nullptr;  // Display*
  unsigned long root = 0;   // the root window
  std::vector<unsigned> lock_variants;
  bool filter_installed = false;
  std::vector<Entry> entries;

 private:
  Status connect();
  void ungrab(const Entry& e);
};

}  // namespace host::gtk
