// Key names and modifier bits of the global shortcuts, as X11 sees them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace host::gtk {

// The X keysym of a key name ("F11", "Escape", "ArrowRight", "KeyA",
// "Digit0", "Space", ...); 0 for a name this backend does not know.
unsigned long keysym_for_key(std::string_view name);

// The X modifier mask of the shortcut modifier bits ALT 0x01, CONTROL 0x08,
// META 0x40, SHIFT 0x200, SUPER 0x2000 (META and SUPER both the Super key).
unsigned x11_modifiers(std::uint32_t modifiers);

// Every combination of the given lock-key masks (0 included), without
// duplicates; masks that are 0 are left out.
std::vector<unsigned> lock_combinations(const std::vector<unsigned>& lock_masks);

}  // namespace host::gtk
