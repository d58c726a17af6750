// Key names, modifier bits and lock-key variants of the global hot keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/gtk/keys.h"

// After everything else: X.h defines None.
#include <X11/X.h>
#include <X11/keysym.h>
#undef None

namespace host::gtk {
namespace {

// Checks three mappings behind the hot keys: a key name to its X keysym, a set of modifier bits to
// X masks, and a list of lock masks to all their combinations. The name cases go through one
// parameterized test, which compares keysym_for_key with the keysym stored beside each name. The
// other two tests call their functions directly, and no state passes from one test to another.
struct KeyCase {
  const char* name;
  unsigned long keysym;
};

class KeyNames : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyNames, MapToKeysyms) { EXPECT_EQ(keysym_for_key(GetParam().name), GetParam().keysym); }

// An unknown name gives 0. The refused names sit just outside the accepted forms: F0 and F25 lie
// on either side of F1 to F24, F011 has an extra zero, and Keya has a lower-case letter, although
// KeyA itself gives the lower-case keysym XK_a.
INSTANTIATE_TEST_SUITE_P(Cases, KeyNames,
                         ::testing::Values(KeyCase{"F11", XK_F11}, KeyCase{"F1", XK_F1}, KeyCase{"F24", XK_F24},
                                           KeyCase{"Escape", XK_Escape}, KeyCase{"ArrowRight", XK_Right},
                                           KeyCase{"ArrowLeft", XK_Left}, KeyCase{"ArrowUp", XK_Up},
                                           KeyCase{"KeyA", XK_a}, KeyCase{"KeyZ", XK_z}, KeyCase{"Digit0", XK_0},
                                           KeyCase{"Digit9", XK_9}, KeyCase{"Numpad5", XK_KP_5},
                                           KeyCase{"Space", XK_space}, KeyCase{"Enter", XK_Return},
                                           // unknown names
                                           KeyCase{"F0", 0}, KeyCase{"F25", 0}, KeyCase{"F011", 0},
                                           KeyCase{"Keya", 0}, KeyCase{"KeyAB", 0}, KeyCase{"Digit", 0},
                                           KeyCase{"arrowright", 0}, KeyCase{"", 0}));

TEST(Modifiers, MapToXMasks) {
  EXPECT_EQ(x11_modifiers(0), 0u);
  EXPECT_EQ(x11_modifiers(0x01), static_cast<unsigned>(Mod1Mask));
  EXPECT_EQ(x11_modifiers(0x08), static_cast<unsigned>(ControlMask));
  EXPECT_EQ(x11_modifiers(0x200), static_cast<unsigned>(ShiftMask));
  EXPECT_EQ(x11_modifiers(0x2000), static_cast<unsigned>(Mod4Mask));
  // Both 0x40 and 0x2000 give Mod4Mask, so a mask cannot be turned back into one bit.
  EXPECT_EQ(x11_modifiers(0x40), static_cast<unsigned>(Mod4Mask));
  EXPECT_EQ(x11_modifiers(0x01 | 0x08 | 0x200 | 0x2000),
            static_cast<unsigned>(Mod1Mask | ControlMask | ShiftMask | Mod4Mask));
}

TEST(LockVariants, EveryCombinationOnce) {
  auto v = lock_combinations({LockMask, Mod2Mask, Mod5Mask});
  // Sorting both sides leaves the order open, while a missing or repeated combination still fails:
  // three distinct masks give 2 * 2 * 2 = 8 values.
  std::sort(v.begin(), v.end());
  std::vector<unsigned> expected{0u,
                                 LockMask,
                                 Mod2Mask,
                                 Mod5Mask,
                                 LockMask | Mod2Mask,
                                 LockMask | Mod5Mask,
                                 Mod2Mask | Mod5Mask,
                                 LockMask | Mod2Mask | Mod5Mask};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(v, expected);
  // A lock key without a modifier of its own, or one given twice, adds nothing.
  auto w = lock_combinations({LockMask, 0, LockMask});
  std::sort(w.begin(), w.end());
  EXPECT_EQ(w, (std::vector<unsigned>{0u, LockMask}));
}

}  // namespace
}  // namespace host::gtk
