// The path service's operations on POSIX paths, and the base directories.
#include <gtest/gtest.h>

#include "host/core/path_ops.h"

namespace {

using namespace host::paths;

// Compares the path functions with tables of inputs and expected outputs. The functions that can
// fail on a path go through check, where an exclamation mark stands for an expected error;
// normalize, join and resolve are compared directly. The last test gives resolve_directory a fixed
// set of session folders, so its expectations do not depend on the machine or the user running it.
struct Case {
  std::string in;
  std::string out;  // "!" for an error
};

// The operation takes a path and returns either a text or an error. A failed ASSERT_TRUE returns
// from check and skips the rest of that table, while a failed EXPECT goes on with the next row.
template <class F>
void check(const std::vector<Case>& cases, F op) {
  for (const auto& c : cases) {
    auto r = op(c.in);
    if (c.out == "!") {
      EXPECT_FALSE(r.ok()) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message;
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

TEST(PathOps, Normalize) {
  // A ".." removes the part before it: /a/./b/../c loses the dot, then b, and leaves /a/c. With
  // nothing left to remove, it is kept in a relative path, as in a/../.. giving "..", and dropped
  // at the root. A closing slash stays unless only a dot remains.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},           {".", "."},           {"/", "/"},          {"//a//b/", "/a/b/"},
      {"/a/./b/../c", "/a/c"}, {"/../a", "/a"},  {"a/../..", ".."},   {"../a/../../b", "../../b"},
      {"a/b/..", "a"},     {"./", "."},          {"a/./", "a/"},      {"/a/b/../../..", "/"},
      {"游戏/./存档/", "游戏/存档/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

TEST(PathOps, JoinAndResolve) {
  EXPECT_EQ(join({"a", "b", "../c"}), "a/c");
  // A leading slash inside the list is a mere separator for join; resolve starts over at it.
  EXPECT_EQ(join({"/a/", "/b"}), "/a/b");
  EXPECT_EQ(join({"", ""}), ".");
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(join({"a", "", "b/"}), "a/b/");
  EXPECT_EQ(resolve({"a", "b"}, "/home/p"), "/home/p/a/b");
  // The last absolute part wins, so /x and y are forgotten. Unlike join, resolve drops the closing
  // slash.
  EXPECT_EQ(resolve({"/x", "y", "/z", "w/"}, "/home/p"), "/z/w");
  EXPECT_EQ(resolve({}, "/home/p"), "/home/p");
  // Two steps up from /home/p reach the root, and the other two stay there.
  EXPECT_EQ(resolve({"..", "..", "..", ".."}, "/home/p"), "/");
  EXPECT_EQ(resolve({"a"}, "rel"), "/rel/a");
}

TEST(PathOps, IsAbsolute) {
  EXPECT_TRUE(is_absolute("/"));
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute("./a"));
  EXPECT_FALSE(is_absolute("~/a"));
}

TEST(PathOps, Basename) {
  // The function also takes a suffix, hence a lambda that fixes the form with one argument. A
  // closing slash is ignored, while the root and ".." have no name to give.
  check({{"/a/b.txt", "b.txt"}, {"/a/b/", "b"}, {"b", "b"}, {"/", "!"}, {"", "!"}, {"a/..", "!"}, {"//", "!"}},
        [](const std::string& p) { return basename(p); });
  EXPECT_EQ(*basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(*basename("/a/.txt", ".txt"), ".txt");  // the whole name is never cut away
  EXPECT_EQ(*basename("/a/b.txt", "png"), "b.txt");
  EXPECT_EQ(*basename("/a/b.txt", ""), "b.txt");
}

TEST(PathOps, Dirname) {
  check({{"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"}, {"a", "."}, {"a/b", "a"}, {"a//b", "a"}, {"/", "!"},
         {"", "!"}, {"///", "!"}},
        [](const std::string& p) { return dirname(p); });
}

TEST(PathOps, Extname) {
  // Only a dot within the last part counts, and neither as its first nor as its last character:
  // .profile and "a." have no extension, and the dot of the folder in /a.b/c is not looked at.
  check({{"/a/page.html", "html"}, {"a.tar.gz", "gz"}, {"/a.b/c", "!"}, {".profile", "!"}, {"a.", "!"},
         {"/a/b.txt/", "txt"}, {"", "!"}, {"/", "!"}, {"..", "!"}},
        [](const std::string& p) { return extname(p); });
}

SessionDirs session() {
  SessionDirs d;
  d.home = "/home/p";
  d.data = "/home/p/.local/share";
  d.config = "/home/p/.config";
  d.cache = "/home/p/.cache";
  d.runtime = "/run/user/1000";
  d.temp = "/tmp";
  d.bin = "/home/p/.local/bin";
  d.resource = "/usr/lib/game";
  // No video folder is listed; the test below relies on that for a refusal.
  d.user = {{"download", "/home/p/Downloads"}, {"desktop", "/home/p/Desktop"}};
  d.identifier = "com.quibex.www";
  return d;
}

TEST(PathOps, BaseDirectories) {
  const SessionDirs d = session();
  const std::vector<std::pair<BaseDirectory, std::string>> cases = {
      {BaseDirectory::AppData, "/home/p/.local/share/com.quibex.www"},
      {BaseDirectory::AppLocalData, "/home/p/.local/share/com.quibex.www"},
      {BaseDirectory::AppConfig, "/home/p/.config/com.quibex.www"},
      {BaseDirectory::AppCache, "/home/p/.cache/com.quibex.www"},
      {BaseDirectory::AppLog, "/home/p/.local/share/com.quibex.www/logs"},
      {BaseDirectory::Cache, "/home/p/.cache"},
      {BaseDirectory::Config, "/home/p/.config"},
      {BaseDirectory::Data, "/home/p/.local/share"},
      {BaseDirectory::Home, "/home/p"},
      {BaseDirectory::Download, "/home/p/Downloads"},
      {BaseDirectory::Desktop, "/home/p/Desktop"},
      {BaseDirectory::Temp, "/tmp"},
      {BaseDirectory::Runtime, "/run/user/1000"},
      {BaseDirectory::Resource, "/usr/lib/game"},
      {BaseDirectory::Executable, "/home/p/.local/bin"},
      {BaseDirectory::Font, "/home/p/.local/share/fonts"},
  };
  for (const auto& [dir, out] : cases) {
    auto r = resolve_directory(static_cast<int>(dir), std::nullopt, d);
    ASSERT_TRUE(r.ok()) << static_cast<int>(dir) << ": " << r.error().message;
    EXPECT_EQ(*r, out) << static_cast<int>(dir);
  }
  // The sub-path is normalised as well: "saves/.." cancels out and the closing slash goes.
  EXPECT_EQ(*resolve_directory(static_cast<int>(BaseDirectory::AppData), "saves/../slot1/", d),
            "/home/p/.local/share/com.quibex.www/slot1");
  // Folders the session lacks, numbers that name none, absolute sub-paths.
  EXPECT_FALSE(resolve_directory(static_cast<int>(BaseDirectory::Video), std::nullopt, d).ok());
  EXPECT_FALSE(resolve_directory(0, std::nullopt, d).ok());
  EXPECT_FALSE(resolve_directory(24, std::nullopt, d).ok());
  EXPECT_FALSE(resolve_directory(static_cast<int>(BaseDirectory::Home), "/etc/passwd", d).ok());
  // With an identifier but no data folder there is nothing to put the identifier under, so the
  // call has to fail.
  SessionDirs none;
  none.identifier = "x";
  EXPECT_FALSE(resolve_directory(static_cast<int>(BaseDirectory::AppData), std::nullopt, none).ok());
}

}  // namespace
