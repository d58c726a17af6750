// The file-system side of downloads: the proposed name, the partial file and
// the move into place, in a scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "host/gtk/downloads.h"

namespace host::gtk {
namespace {

namespace fs = std::filesystem;

// A suggested name as a page or server might send it, and the name that may be proposed to the
// player.
struct NameCase {
  const char* what;
  std::string suggested;
  std::string expected;
};

class DownloadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadName, IsSafeToPropose) { EXPECT_EQ(download_file_name(GetParam().suggested), GetParam().expected); }

// Only the last path component counts, with either kind of slash, and leading dots go:
// "../../.bashrc" gives ".bashrc" and then "bashrc". A name with nothing left becomes "download".
// Control and direction-changing characters are dropped, while an invalid byte becomes U+FFFD.
// Some literals are split in two because a hex escape would otherwise swallow a following letter
// such as b, and the embedded NUL needs its explicit length of 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadName,
    ::testing::Values(NameCase{"plain", "report.pdf", "report.pdf"},
                      NameCase{"chinese", "游戏存档.zip", "游戏存档.zip"},
                      NameCase{"unix path", "../../.bashrc", "bashrc"},
                      NameCase{"windows path", "C:\\Windows\\evil.exe", "evil.exe"},
                      NameCase{"absolute", "/etc/passwd", "passwd"},
                      NameCase{"hidden file", ".profile", "profile"},
                      NameCase{"dots only", "..", "download"},
                      NameCase{"empty", "", "download"},
                      NameCase{"blanks", "  \t ", "download"},
                      NameCase{"controls", std::string("a\x01" "b\nc\x7f" "d.txt"), "abcd.txt"},
                      NameCase{"embedded nul", std::string("a\0b.txt", 7), "ab.txt"},
                      NameCase{"c1 control", "a\xC2\x85" "b", "ab"},
                      NameCase{"bidi override", "photo\xE2\x80\xAEgpj.exe", "photogpj.exe"},
                      NameCase{"invalid utf-8", "a\xFF" "b.txt", "a\xEF\xBF\xBD" "b.txt"},
                      NameCase{"trailing dots and blanks", "name.txt. . ", "name.txt"}),
    [](const auto& info) {
      std::string n = info.param.what;
      // Test names may hold only letters, digits and underscores, so "invalid utf-8" becomes
      // "invalid_utf_8". The cast matters because isalnum is undefined for negative char values.
      std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return n;
    });

TEST(DownloadName, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "游";  // 3 bytes each
  // The input is 200 * 3 + 4 = 604 bytes, so it has to be cut.
  const std::string name = download_file_name(chinese + ".zip");
  EXPECT_LE(name.size(), kMaxDownloadName);
  EXPECT_TRUE(name.ends_with(".zip")) << name;
  // Without the four bytes of ".zip", the rest must be a multiple of three bytes and a true prefix
  // of the input; together these show a clean cut at the end with nothing changed before it.
  const std::string stem = name.substr(0, name.size() - 4);
  EXPECT_EQ(stem.size() % 3, 0u) << "cut inside a character";
  EXPECT_EQ(chinese.substr(0, stem.size()), stem);

  // Here the extension is itself 300 bytes long, so keeping it whole cannot take priority over the
  // limit; the result has exactly the maximum length.
  const std::string long_ext = "a." + std::string(300, 'x');
  EXPECT_EQ(download_file_name(long_ext).size(), kMaxDownloadName);
}

// Gives each test a new empty folder and removes it afterwards. The helpers take names relative to
// that folder, and listing shows only its top level.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/gamebox-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

TEST_F(Folder, ThePartialFileIsAFreshNameBesideTheTarget) {
  write("game.zip", "old");
  std::set<std::string> seen;
  // Nothing is created between the draws, so different names can come only from the random part.
  // Asking for more than 15 distinct names out of 20 leaves room for a chance repeat.
  for (int i = 0; i < 20; ++i) {
    auto partial = partial_path(path("game.zip"));
    ASSERT_TRUE(partial.ok()) << partial.error().message;
    const fs::path p(*partial);
    EXPECT_EQ(p.parent_path(), dir_);
    EXPECT_TRUE(p.filename().string().starts_with("game.zip.")) << *partial;
    EXPECT_TRUE(p.filename().string().ends_with(".part")) << *partial;
    EXPECT_FALSE(fs::exists(p));
    seen.insert(*partial);
  }
  EXPECT_GT(seen.size(), 15u) << "the names are not random";
  EXPECT_EQ(listing(), (std::set<std::string>{"game.zip"})) << "choosing a name writes nothing";
}

// Without consent to replace, a taken name gets the first free number: with "game.zip", "game
// (1).zip" and "game (2).zip" present, the file lands on "game (3).zip". The caller learns the
// real place from the returned path.
TEST_F(Folder, MovingIntoPlaceNeverTouchesAFileThePlayerDidNotAgreeToReplace) {
  const struct {
    const char* what;
    std::vector<std::string> existing;
    bool replace;
    std::string lands_on;
  } cases[] = {
      {"free name", {}, false, "game.zip"},
      {"replace confirmed", {"game.zip"}, true, "game.zip"},
      {"appeared meanwhile", {"game.zip"}, false, "game (1).zip"},
      {"several taken", {"game.zip", "game (1).zip", "game (2).zip"}, false, "game (3).zip"},
  };
  for (const auto& c : cases) {
    // All cases share one fixture folder, so each has to start from an empty one.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // Each old file holds its own name, so an overwritten or swapped file is noticed by its
    // content.
    for (const auto& e : c.existing) write(e, "old " + e);
    write("game.zip.abcdef.part", "new data");
    auto moved = move_into_place(path("game.zip.abcdef.part"), path("game.zip"), c.replace);
    ASSERT_TRUE(moved.ok()) << c.what << ": " << moved.error().message;
    EXPECT_EQ(*moved, path(c.lands_on)) << c.what;
    EXPECT_EQ(read(c.lands_on), "new data") << c.what;
    // The set takes in the landing name without doubling it: when a replace is confirmed,
    // "game.zip" is in both and the folder must still hold one file.
    std::set<std::string> expected(c.existing.begin(), c.existing.end());
    expected.insert(c.lands_on);
    EXPECT_EQ(listing(), expected) << c.what << ": the partial file is gone, nothing else changed";
    for (const auto& e : c.existing)
      if (e != c.lands_on) EXPECT_EQ(read(e), "old " + e) << c.what;
  }
}

TEST_F(Folder, AFailedMoveRemovesThePartialFileAndLeavesTheTarget) {
  // A folder that is not empty cannot be replaced by renaming a file over it, so the move fails
  // even though replacing was agreed to.
  fs::create_directory(dir_ / "game.zip");  // a folder where the file should go
  write("game.zip/inside", "kept");
  write("game.zip.abcdef.part", "new data");
  auto moved = move_into_place(path("game.zip.abcdef.part"), path("game.zip"), true);
  EXPECT_FALSE(moved.ok());
  // The download is given up on failure: its partial file goes, and the folder with its content
  // stays.
  EXPECT_EQ(listing(), (std::set<std::string>{"game.zip"}));
  EXPECT_EQ(read("game.zip/inside"), "kept");
}

}  // namespace
}  // namespace host::gtk
