// The reload keys, the time rule for a web process that ends again, and the
// addresses that a window returns to after its web process ended.
#include <gtest/gtest.h>

#include "host/gtk/page_recovery.h"

namespace host::gtk {
namespace {

// Pins down three decisions about a window's page: which reload a key press asks for, whether a
// second end of the web process counts as soon, and which addresses may be returned to. The key
// and address rules are tables run by parameterized tests, which print the label or the address
// when a row fails. The time rule gets both times as arguments, so its test needs no clock and no
// waiting. The last test looks at the fixed text of the stopped page.
struct KeyCase {
  const char* what;
  guint keyval;
  guint state;
  ReloadKey expected;
};

class ReloadKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ReloadKeys, AskForTheirReload) {
  const KeyCase& c = GetParam();
  // The table keeps the state as a guint because OR-ing flags gives an integer, which C++ does not
  // turn back into the enum without a cast.
  EXPECT_EQ(reload_key_for(c.keyval, static_cast<GdkModifierType>(c.state)), c.expected) << c.what;
}

constexpr guint kCtrl = GDK_CONTROL_MASK;
constexpr guint kShift = GDK_SHIFT_MASK;

// Shift means different things for the two keys: it turns Ctrl+R into a reload that bypasses the
// cache, but Ctrl+F5 bypasses it already and Ctrl+Shift+F5 gives None. The case of the keyval does
// not decide: GDK_KEY_R with Ctrl and Caps Lock is a plain reload, and GDK_KEY_r with Ctrl and
// Shift bypasses the cache. Mod2 is ignored, while Mod1, Mod4, Super and Mod5 each turn the reload
// off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadKeys,
    ::testing::Values(
        KeyCase{"Ctrl+R", GDK_KEY_r, kCtrl, ReloadKey::Reload},
        KeyCase{"F5", GDK_KEY_F5, 0, ReloadKey::Reload},
        KeyCase{"Ctrl+Shift+R", GDK_KEY_R, kCtrl | kShift, ReloadKey::ReloadBypassingCache},
        KeyCase{"Ctrl+Shift+R, lower-case keyval", GDK_KEY_r, kCtrl | kShift, ReloadKey::ReloadBypassingCache},
        KeyCase{"Ctrl+F5", GDK_KEY_F5, kCtrl, ReloadKey::ReloadBypassingCache},
        // Lock keys do not matter: Caps Lock gives an upper-case R without Shift.
        KeyCase{"Ctrl+R with Caps Lock", GDK_KEY_R, kCtrl | GDK_LOCK_MASK, ReloadKey::Reload},
        KeyCase{"Ctrl+R with Num Lock", GDK_KEY_r, kCtrl | GDK_MOD2_MASK, ReloadKey::Reload},
        KeyCase{"F5 with Num Lock", GDK_KEY_F5, GDK_MOD2_MASK, ReloadKey::Reload},
        KeyCase{"Ctrl+F5 with Caps Lock", GDK_KEY_F5, kCtrl | GDK_LOCK_MASK, ReloadKey::ReloadBypassingCache},
        // No other key, and no other modifier, reloads.
        KeyCase{"R alone", GDK_KEY_r, 0, ReloadKey::None},
        KeyCase{"Shift+R", GDK_KEY_R, kShift, ReloadKey::None},
        KeyCase{"Ctrl+Alt+R", GDK_KEY_r, kCtrl | GDK_MOD1_MASK, ReloadKey::None},
        KeyCase{"Ctrl+Super+R", GDK_KEY_r, kCtrl | GDK_MOD4_MASK, ReloadKey::None},
        KeyCase{"Ctrl+Super+R, virtual", GDK_KEY_r, kCtrl | GDK_SUPER_MASK, ReloadKey::None},
        KeyCase{"Ctrl+AltGr+R", GDK_KEY_r, kCtrl | GDK_MOD5_MASK, ReloadKey::None},
        KeyCase{"Shift+F5", GDK_KEY_F5, kShift, ReloadKey::None},
        KeyCase{"Ctrl+Shift+F5", GDK_KEY_F5, kCtrl | kShift, ReloadKey::None},
        KeyCase{"Alt+F5", GDK_KEY_F5, GDK_MOD1_MASK, ReloadKey::None},
        KeyCase{"F4", GDK_KEY_F4, 0, ReloadKey::None},
        KeyCase{"Ctrl+T", GDK_KEY_t, kCtrl, ReloadKey::None},
        KeyCase{"F11", GDK_KEY_F11, 0, ReloadKey::None},
        KeyCase{"Escape", GDK_KEY_Escape, 0, ReloadKey::None},
        KeyCase{"Alt+Left", GDK_KEY_Left, GDK_MOD1_MASK, ReloadKey::None},
        KeyCase{"Alt+Right", GDK_KEY_Right, GDK_MOD1_MASK, ReloadKey::None}));

TEST(EndedAgainSoon, OnlyWithinThirtySecondsOfThePreviousEnd) {
  // Times are in microseconds, so s is 1,000,000.
  constexpr gint64 s = G_USEC_PER_SEC;
  const gint64 t = 1000 * s;
  EXPECT_FALSE(ended_again_soon(std::nullopt, t));  // the first end
  EXPECT_TRUE(ended_again_soon(t, t));
  EXPECT_TRUE(ended_again_soon(t, t + 5 * s));
  // The limit is exclusive: 29,999,999 microseconds after the previous end is still soon, and
  // exactly 30,000,000 is not.
  EXPECT_TRUE(ended_again_soon(t, t + 30 * s - 1));
  EXPECT_FALSE(ended_again_soon(t, t + 30 * s));
  EXPECT_FALSE(ended_again_soon(t, t + 3600 * s));
  // The difference is -1 here, which is also below 30 seconds, so a check of the upper bound alone
  // would answer true.
  EXPECT_FALSE(ended_again_soon(t, t - 1));  // never before the previous end
}

struct PageCase {
  const char* uri;
  bool returnable;
};

class ReturnablePages : public ::testing::TestWithParam<PageCase> {};

TEST_P(ReturnablePages, AreWebAndLocalPagesOnly) {
  EXPECT_EQ(returnable_page(GetParam().uri), GetParam().returnable) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnablePages,
    ::testing::Values(PageCase{"http://localhost:8001/pc.php", true},
                      PageCase{"https://www.quibex.com/pc.php?is_client=1#top", true},
                      PageCase{"HTTPS://WWW.QUIBEX.COM/", true}, PageCase{"http://127.0.0.1/", true},
                      PageCase{"http://[::1]:8001/x", true}, PageCase{"gamebox://localhost/index.html", true},
                      PageCase{"gamebox://localhost/", true},
                      // local pages only on their own origin
                      PageCase{"gamebox://elsewhere/index.html", false}, PageCase{"gamebox:index.html", false},
                      PageCase{"about:blank", false}, PageCase{"about:srcdoc", false},
                      PageCase{"data:text/html,<p>x</p>", false}, PageCase{"javascript:alert(1)", false},
                      PageCase{"file:///etc/passwd", false},
                      PageCase{"blob:http://localhost:8001/0b7c8f0e-8c4e-4b6e-9d5e-1f7e1c2d3a4b", false},
                      PageCase{"ftp://example.com/", false}, PageCase{"http://", false},
                      PageCase{"http://exa mple.com/", false}, PageCase{"", false},
                      PageCase{"/pc.php", false}));

TEST(StoppedPage, IsOneTextForEveryPage) {
  const std::string_view html = stopped_page_html();
  // The length is passed because a string_view need not end in a NUL. With a length given,
  // g_utf8_validate also refuses a NUL inside the text.
  EXPECT_TRUE(g_utf8_validate(html.data(), static_cast<gssize>(html.size()), nullptr));
  // The address that stopped is never written into the page, so no address
  // can change what the page does.
  EXPECT_EQ(html.find("://"), std::string_view::npos);
}

}  // namespace
}  // namespace host::gtk
