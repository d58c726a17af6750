// The StatusNotifierItem's pixmap, the dbusmenu's labels and its menu tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/gtk/sni_tray.h"

namespace host::gtk {
namespace {

// Compares the tray's data as plain values: pixel bytes, escaped labels and a menu tree. The menu
// tests share nested_menu(), whose entries get their ids and item numbers from their place in the
// tree. printed_layout and printed_props turn the GVariant that DbusMenu returns into one string,
// so a whole tree is compared in a single check. Check marks come from a callback that is passed
// with the call and takes an item number, not an id.
TEST(SniPixmap, IsArgbInNetworkOrder) {
  // Two pixels: opaque red, half-transparent blue-green.
  const std::uint8_t rgba[] = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x80, 0xC0, 0x7F};
  // Alpha moves from the last byte of a pixel to the first: 00 80 C0 7F becomes 7F 00 80 C0. The
  // colours are not multiplied by alpha, so 0xC0 stays 0xC0 at alpha 0x7F.
  const std::vector<std::uint8_t> argb = sni_argb32(Image{rgba, 2, 1});
  EXPECT_EQ(argb, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0x00, 0x7F, 0x00, 0x80, 0xC0}));
}

TEST(SniPixmap, IsEmptyForAnEmptyOrOversizedImage) {
  static std::uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_TRUE(sni_argb32(Image{}).empty());
  EXPECT_TRUE(sni_argb32(Image{pixel, 0, 1}).empty());
  EXPECT_TRUE(sni_argb32(Image{nullptr, 1, 1}).empty());
  // An image of 1025 x 1 claims 4100 bytes while pixel holds 4, so converting first and checking
  // later would read past the array.
  EXPECT_TRUE(sni_argb32(Image{pixel, 1025, 1}).empty());  // bound checked before any read
  // The same buffer converts with a matching size, which shows that the empty results above come
  // from the sizes and the null pointer.
  EXPECT_EQ(sni_argb32(Image{pixel, 1, 1}).size(), 4u);
}

TEST(DbusmenuLabel, DoublesUnderscoresOnly) {
  // In a dbusmenu label a single underscore marks the access key, so a literal one must be doubled
  // to be shown. Each is doubled by itself, so two become four.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"静音模式", "静音模式"}, {"a_b", "a__b"}, {"__", "____"}, {"", ""}, {"版本 1.0.6(检查更新)", "版本 1.0.6(检查更新)"}};
  for (const auto& c : cases) EXPECT_EQ(dbusmenu_label(c.in), c.out) << c.in;
}

// A menu as a page may make it: a plain item, a separator, a submenu holding a
// check item, a disabled item and a submenu of its own, then a last item.
std::vector<DbusMenu::Entry> nested_menu() {
  // Of the four flags after the label, the first makes a check item, the second enables the entry
  // and the fourth marks a submenu. Entries are built from the inside out, since a submenu lists
  // its children when it is made.
  DbusMenu::Entry deep{"Deep_1", false, true, false, false, {}};
  DbusMenu::Entry inner{"Inner", false, true, false, true, {deep}};
  DbusMenu::Entry check{"Check", true, true, false, false, {}};
  DbusMenu::Entry off{"Off", false, false, false, false, {}};
  DbusMenu::Entry sub{"Sub", false, true, false, true, {check, off, inner}};
  DbusMenu::Entry separator;
  separator.separator = true;
  DbusMenu::Entry first{"First", false, true, false, false, {}};
  DbusMenu::Entry last{"Last", false, true, false, false, {}};
  return {first, separator, sub, last};
}

// Properties as "{name=value ...}" in the order given.
std::string props_text(GVariant* props) {
  std::string out = "{";
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  // The & borrows the name from props, so it is not freed and must not outlive props. The value is
  // a new reference and is released in each round.
  while (g_variant_iter_next(&it, "{&sv}", &name, &value)) {
    gchar* v = g_variant_print(value, FALSE);
    // out starts as "{", so a length above 1 means that a property is already there and a space is
    // needed.
    out += (out.size() > 1 ? " " : "") + std::string(name) + "=" + v;
    g_free(v);
    g_variant_unref(value);
  }
  return out + "}";
}

// A layout (ia{sv}av) as "id{properties}[children]" (no brackets without children).
std::string layout_text(GVariant* layout) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // Each @ hands out the part as a GVariant with a reference of its own, which is why props and
  // children are released at the end.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  std::string out = std::to_string(id) + props_text(props);
  if (g_variant_n_children(children) > 0) {
    out += "[";
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // The children are an array of variants, so each element has to be unboxed once before the
      // recursion can read it as a layout. Both calls return a reference, and both are dropped
      // after the child's text is made.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      out += (i ? " " : "") + layout_text(child);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    out += "]";
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// Sinking a floating reference makes this function its owner, so the result of menu.layout() can
// be passed in directly and the caller releases nothing.
std::string printed_layout(GVariant* layout) {
  g_variant_ref_sink(layout);
  std::string out = layout_text(layout);
  g_variant_unref(layout);
  return out;
}

// Takes ownership in the same way as printed_layout, for a property dictionary.
std::string printed_props(GVariant* props) {
  g_variant_ref_sink(props);
  std::string out = props_text(props);
  g_variant_unref(props);
  return out;
}

// Ids in menu order: First 1, separator 2, Sub 3, Check 4, Off 5, Inner 6,
// Deep_1 7, Last 8. Chooseable items: First 0, Check 1, Off 2, Deep_1 3, Last 4.
TEST(DbusMenu, NumbersEntriesInMenuOrderAndCountsTheChooseableOnes) {
  DbusMenu menu(nested_menu());
  const struct {
    int id;
    bool valid;
    std::size_t item;
    bool clickable;
  } cases[] = {{0, true, DbusMenu::kNoItem, false}, {1, true, 0, true},  {2, true, DbusMenu::kNoItem, false},
               {3, true, DbusMenu::kNoItem, false}, {4, true, 1, true},  {5, true, 2, false},
               {6, true, DbusMenu::kNoItem, false}, {7, true, 3, true},  {8, true, 4, true},
               {9, false, DbusMenu::kNoItem, false}, {-1, false, DbusMenu::kNoItem, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(menu.valid(c.id), c.valid) << c.id;
    EXPECT_EQ(menu.item_of(c.id), c.item) << c.id;
    EXPECT_EQ(menu.clickable(c.id), c.clickable) << c.id;
  }
  // The way back from item number to id skips the separator and the submenus: item 1 is id 4,
  // because ids 2 and 3 are not chooseable. Off keeps its item number although it is disabled.
  const int ids[] = {1, 4, 5, 7, 8};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(menu.id_of_item(i), ids[i]) << i;
  EXPECT_EQ(menu.id_of_item(5), -1);
  EXPECT_TRUE(DbusMenu().empty());
  EXPECT_FALSE(DbusMenu().valid(1));
  // Id 0 is the root, which exists even in a menu without entries.
  EXPECT_TRUE(DbusMenu().valid(0));
}

TEST(DbusMenu, LayoutCarriesSubmenusWithTheirChildren) {
  DbusMenu menu(nested_menu());
  auto checked = [](std::size_t item) { return item == 1; };
  const std::vector<std::string> names = {"type", "label", "enabled", "children-display", "toggle-state"};
  // Depth -1 asks for the whole tree. A property that does not apply is left out, not sent with a
  // default: the separator has no label, and only Check has a toggle-state.
  EXPECT_EQ(printed_layout(menu.layout(0, -1, names, checked)),
            "0{children-display='submenu'}["
            "1{type='standard' label='First' enabled=true} "
            "2{type='separator'} "
            "3{type='standard' label='Sub' enabled=true children-display='submenu'}["
            "4{type='standard' label='Check' enabled=true toggle-state=1} "
            "5{type='standard' label='Off' enabled=false} "
            "6{type='standard' label='Inner' enabled=true children-display='submenu'}["
            "7{type='standard' label='Deep__1' enabled=true}]] "
            "8{type='standard' label='Last' enabled=true}]");
}

TEST(DbusMenu, LayoutStopsAtTheAskedDepthAndStartsAtTheAskedEntry) {
  DbusMenu menu(nested_menu());
  const std::vector<std::string> label = {"label"};
  // Depth counts levels below the asked entry, so 0 gives the entry alone and a depth beyond the
  // tree, as in {6, 5}, gives all there is. The separator stays in place as 2{} although it has no
  // label to show.
  const struct {
    int id;
    int depth;
    const char* layout;
  } cases[] = {
      {0, 0, "0{}"},
      {0, 1, "0{}[1{label='First'} 2{} 3{label='Sub'} 8{label='Last'}]"},
      {0, 2, "0{}[1{label='First'} 2{} 3{label='Sub'}[4{label='Check'} 5{label='Off'} 6{label='Inner'}] 8{label='Last'}]"},
      {3, 1, "3{label='Sub'}[4{label='Check'} 5{label='Off'} 6{label='Inner'}]"},
      {3, -1, "3{label='Sub'}[4{label='Check'} 5{label='Off'} 6{label='Inner'}[7{label='Deep__1'}]]"},
      {6, 5, "6{label='Inner'}[7{label='Deep__1'}]"},
      {7, -1, "7{label='Deep__1'}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(printed_layout(menu.layout(c.id, c.depth, label, {})), c.layout) << c.id << " " << c.depth;
}

TEST(DbusMenu, CheckEntriesShowTheirMarkAndOthersNone) {
  DbusMenu menu(nested_menu());
  bool on = false;
  // on is captured by reference, so changing it below changes the answer for the same menu without
  // building it again.
  auto checked = [&](std::size_t item) { return item == 1 && on; };
  EXPECT_EQ(printed_props(menu.properties(4, {"toggle-type", "toggle-state"}, checked)),
            "{toggle-type='checkmark' toggle-state=0}");
  on = true;
  EXPECT_EQ(printed_props(menu.properties(4, {"toggle-state"}, checked)), "{toggle-state=1}");
  EXPECT_EQ(printed_props(menu.properties(1, {"toggle-type", "toggle-state"}, checked)), "{}");
  // Every property when none is named.
  EXPECT_EQ(printed_props(menu.properties(5, {}, checked)), "{type='standard' label='Off' enabled=false visible=true}");
  EXPECT_EQ(printed_props(menu.properties(2, {}, checked)), "{type='separator' visible=true}");
  // The root has neither type nor visible, even when every property is asked for.
  EXPECT_EQ(printed_props(menu.properties(0, {}, checked)), "{children-display='submenu'}");
}

}  // namespace
}  // namespace host::gtk
