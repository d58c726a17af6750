/*
 * Translates the key names and modifier bits of shortcuts into X11 keysyms and modifier masks, and
 * lists the masks that lock keys can add to them. Lookups are pure functions of their input: a key
 * name is first sought in a table and then matched against patterns for letters, digits, numpad
 * digits and function keys, with 0 for no match.
 */
#include "host/gtk/keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>

namespace host::gtk {
namespace {

struct Named {
  std::string_view name;
  unsigned long keysym;
};

constexpr Named kNamed[] = {
    {"Escape", XK_Escape},       {"Enter", XK_Return},         {"Tab", XK_Tab},
    {"Space", XK_space},         {"Backspace", XK_BackSpace},  {"Delete", XK_Delete},
    {"Insert", XK_Insert},       {"Home", XK_Home},            {"End", XK_End},
    {"PageUp", XK_Page_Up},      {"PageDown", XK_Page_Down},   {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},    {"ArrowUp", XK_Up},           {"ArrowDown", XK_Down},
    {"Minus", XK_minus},         {"Equal", XK_equal},          {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},    {"Backquote", XK_grave},      {"Comma", XK_comma},
    {"Period", XK_period},       {"Slash", XK_slash},          {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},    {"ScrollLock", XK_Scroll_Lock}, {"PrintScreen", XK_Print},
    {"Pause", XK_Pause},         {"ContextMenu", XK_Menu},     {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply}, {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter}, {"NumpadEqual", XK_KP_Equal},
    {"AudioVolumeMute", 0x1008FF12}, {"AudioVolumeDown", 0x1008FF11}, {"AudioVolumeUp", 0x1008FF13},
    {"MediaPlayPause", 0x1008FF14}, {"MediaStop", 0x1008FF15}, {"MediaTrackPrevious", 0x1008FF16},
    {"MediaTrackNext", 0x1008FF17},
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

unsigned long keysym_for_key(std::string_view name) {
  for (const auto& n : kNamed)
    if (n.name == name) return n.keysym;
  // Letters give the lowercase keysym, since Shift travels in the modifier mask: `KeyC` is XK_a +
  // 2, which is XK_c.
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
    return XK_a + static_cast<unsigned long>(name[3] - 'A');
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9')
    return XK_0 + static_cast<unsigned long>(name[5] - '0');
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9')
    return XK_KP_0 + static_cast<unsigned long>(name[6] - '0');
  // The digit test and the length limit keep std::stoi from throwing. `F0` and `F05` fail on the
  // leading zero, `F25` on the range below, and each gives 0.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && all_digits(name.substr(1)) && name[1] != '0') {
    int n = std::stoi(std::string(name.substr(1)));
    if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned long>(n - 1);
  }
  return 0;
}

// Bits without a counterpart here are ignored, so an unknown bit does not make the shortcut fail.
unsigned x11_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & 0x01) mask |= Mod1Mask;
  if (modifiers & 0x08) mask |= ControlMask;
  if (modifiers & 0x200) mask |= ShiftMask;
  if (modifiers & (0x40 | 0x2000)) mask |= Mod4Mask;
  return mask;
}

// X key grabs match the modifier state exactly, so each lock state needs a mask of its own. Masks
// 2 and 16 give 0, 2, 16 and 18; the list doubles with each distinct mask.
std::vector<unsigned> lock_combinations(const std::vector<unsigned>& lock_masks) {
  std::vector<unsigned> masks;
  for (unsigned m : lock_masks)
    if (m && std::find(masks.begin(), masks.end(), m) == masks.end()) masks.push_back(m);
  std::vector<unsigned> out;
  for (unsigned bits = 0; bits < (1u << masks.size()); ++bits) {
    unsigned combined = 0;
    for (std::size_t i = 0; i < masks.size(); ++i)
      if (bits & (1u << i)) combined |= masks[i];
    // Overlapping masks can meet in the same union: with 1, 2 and 3, the pair 1 and 2 gives 3
    // again.
    if (std::find(out.begin(), out.end(), combined) == out.end()) out.push_back(combined);
  }
  return out;
}

}  // namespace host::gtk
