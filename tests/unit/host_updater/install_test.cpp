// Archive safety and the installer hand-off (no network: records are made
// from manifests directly).
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "updater_support.h"

namespace {

using namespace host::updater;
using host::Error;
using host::Result;
using host::Status;
using namespace updater_test;
using testing::ElementsAre;
using testing::HasSubstr;

// install() works on the bytes it is given, so the URL is not fetched and the signature is not
// compared with the package here. Verifying comes before it, in the download.
constexpr const char* kManifest =
    R"({"version": "v1.0.7", "url": "https://dl.example.test/box.exe", "signature": "c2ln"})";

// The explicit length keeps the zero bytes. Without it the string would end at the first one,
// after three characters.
const std::string kMz = std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + "installer body";
const std::string kCompound = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";

// The one directory that an install made in `temp`.
fs::path only_dir(const fs::path& temp) {
  const auto names = list_dir(temp);
  // Throws on none as well as on several, so a test can't go on with a directory that belongs to
  // another install.
  if (names.size() != 1) throw std::runtime_error("expected one directory, found " + std::to_string(names.size()));
  return temp / names[0];
}

TEST(ExtractZip, RefusesUnsafeArchivesWholly) {
  // Every case puts a good setup.exe before the bad entry, so an empty folder afterwards shows
  // that all entries are checked before the first is written. In "a/../../x.exe" the path goes one
  // level down and two up, ending one above the folder. Backslashes count as separators too. The
  // octal modes are Unix file modes whose type bits mark a link and a device.
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"parent folder", {{"setup.exe", kMz}, {"../x", "evil"}}, "archive entry \"../x\" leaves the extraction folder"},
      {"parent inside a path", {{"setup.exe", kMz}, {"a/../../x.exe", "evil"}}, "leaves the extraction folder"},
      {"backslash parent", {{"setup.exe", kMz}, {"a\\..\\..\\x.exe", "evil"}}, "leaves the extraction folder"},
      {"absolute path", {{"setup.exe", kMz}, {"/tmp/abs.exe", "evil"}}, "archive entry \"/tmp/abs.exe\" has an absolute path"},
      {"drive path", {{"setup.exe", kMz}, {"C:/abs.exe", "evil"}}, "has an absolute path"},
      {"symbolic link", {{"setup.exe", kMz}, {"link.exe", "/etc/passwd", 0120777}},
       "archive entry \"link.exe\" is a symbolic link"},
      {"device file", {{"setup.exe", kMz}, {"dev", "", 0020644}}, "is not a regular file or folder"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string zip = make_zip(c.entries);
    const Status s = extract_zip(to_bytes(zip), dir.path(), Limits{});
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_THAT(s.error().message, HasSubstr(c.error)) << c.what;
    EXPECT_TRUE(list_dir(dir.path()).empty()) << c.what << ": something was written";
  }
}

TEST(ExtractZip, WritesFilesAndFolders) {
  TempDir dir;
  // "deep/er" has no folder entries of its own, so missing parents must be created, and
  // "./setup.exe" must land as plain setup.exe. Entries without a file mode are accepted as
  // ordinary files or folders.
  const std::string zip = make_zip({{"docs", "", 0, true},
                                    {"docs/readme.txt", "read me"},
                                    {"deep/er/file.bin", std::string(70000, 'z'), 0100644, false, true},
                                    {"./setup.exe", kMz}});
  const Status s = extract_zip(to_bytes(zip), dir.path(), Limits{});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_THAT(list_dir(dir.path()), ElementsAre("deep", "docs", "setup.exe"));
  EXPECT_EQ(read_file(dir.path() / "docs/readme.txt"), "read me");
  EXPECT_EQ(read_file(dir.path() / "deep/er/file.bin"), std::string(70000, 'z'));
  EXPECT_EQ(read_file(dir.path() / "setup.exe"), kMz);
}

TEST(ExtractZip, BoundsAndDamage) {
  const std::string zip = make_zip({{"a.exe", std::string(1000, 'a')}, {"b.exe", std::string(1000, 'b')}});
  {
    TempDir dir;
    Limits small;
    // Each file has 1000 bytes and would fit alone; the limit is on the sum, 2000 against 1500.
    // The folder must stay empty, so the first file may not be written before the sum is known to
    // be too large.
    small.max_extracted_bytes = 1500;
    const Status s = extract_zip(to_bytes(zip), dir.path(), small);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().message, HasSubstr("more than 1500 bytes"));
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
  {
    TempDir dir;
    Limits few;
    // Two entries against a limit of one: the whole archive is refused, and not just the entries
    // past the limit.
    few.max_archive_entries = 1;
    const Status s = extract_zip(to_bytes(zip), dir.path(), few);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
  {
    TempDir dir;
    // A zip archive keeps its directory at the end, so losing the last 30 bytes makes it
    // unreadable although the data of both files is still there.
    std::string truncated = zip.substr(0, zip.size() - 30);
    const Status s = extract_zip(to_bytes(truncated), dir.path(), Limits{});
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().message, HasSubstr("failed to read the archive"));
  }
  {
    // A flipped byte inside the stored data fails the CRC check.
    TempDir dir;
    std::string damaged = zip;
    const auto pos = damaged.find(std::string(1000, 'a'));
    ASSERT_NE(pos, std::string::npos) << "entries are stored, not compressed";
    // The size stays the same, so only the checksum can reveal the change. It is known only once
    // the data has been read, which is why this case doesn't ask for an empty folder.
    damaged[pos + 10] = 'x';
    const Status s = extract_zip(to_bytes(damaged), dir.path(), Limits{});
    ASSERT_FALSE(s.ok());
  }
}

class Install : public testing::Test {
 protected:
  TempDir temp_;
  HandOff observed_;
  // Must stay below temp_ and observed_: members are initialized in the order they are declared,
  // and the config keeps reporting to observed_, even after a test assigns a fresh HandOff to it.
  UpdaterConfig cfg_ = test_config(observed_, temp_.path());
};

TEST_F(Install, ExecutableBecomesNsisInstaller) {
  // The first argument is the program's own path and is left out. The rest follow /ARGS, with "two
  // words" still a single argument.
  cfg_.inputs.args = {"/opt/box/box", "two words"};
  const UpdateRecord rec = record_for(kManifest, cfg_);
  const Status s = install(rec, to_bytes(kMz));
  ASSERT_TRUE(s.ok()) << s.error().message;

  const fs::path dir = only_dir(temp_.path());
  EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("TestBox-1\\.0\\.7-updater-[A-Za-z0-9]{6}")))
      << dir;
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The folder is open to its owner alone, so other users can't read or replace the installer
  // before it is started.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const fs::path installer = dir / "TestBox-1.0.7-installer.exe";
  EXPECT_EQ(read_file(installer), kMz);

  ASSERT_EQ(observed_.launches.size(), 1u);
  EXPECT_EQ(observed_.launches[0].first, installer.string());
  EXPECT_THAT(observed_.launches[0].second, ElementsAre("/P", "/R", "/UPDATE", "/ARGS", "two words"));
  EXPECT_THAT(observed_.events, ElementsAre("before_exit", "launch", "exit"));
  EXPECT_THAT(observed_.exits, ElementsAre(0));
}

TEST_F(Install, CompoundFileGoesThroughMsiexec) {
  cfg_.settings.install_mode = InstallMode::Quiet;
  cfg_.settings.installer_args = {"/L*v", "log.txt"};
  const UpdateRecord rec = record_for(kManifest, cfg_);
  const char* saved = std::getenv("SYSTEMROOT");
  // Copied because the pointer from getenv may no longer be valid once the variable is changed.
  // After this, saved is only tested for null, to tell an unset variable from an empty one.
  const std::string saved_value = saved ? saved : "";
  // The cast gives both elements the same type, which the braced list needs. The null entry runs
  // the install with SYSTEMROOT unset.
  for (const char* root : {static_cast<const char*>(nullptr), "C:\\Windows"}) {
    if (root) setenv("SYSTEMROOT", root, 1);
    else unsetenv("SYSTEMROOT");
    observed_ = HandOff{};
    const Status s = install(rec, to_bytes(kCompound));
    ASSERT_TRUE(s.ok()) << s.error().message;
    ASSERT_EQ(observed_.launches.size(), 1u);
    EXPECT_EQ(observed_.launches[0].first, msiexec_program(root));
    const auto& args = observed_.launches[0].second;
    // Guards the uses of args[1] below. That path holds a random folder name, so its content and
    // file name are checked first, and it then stands as its own expected value in the full list.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(read_file(args[1]), kCompound);
    EXPECT_EQ(fs::path(args[1]).filename(), "TestBox-1.0.7-installer.msi");
    EXPECT_THAT(args, ElementsAre("/i", args[1], "/quiet", "/promptrestart", "/L*v", "log.txt", "AUTOLAUNCHAPP=True",
                                  "LAUNCHAPPARGS=\"\""));
    EXPECT_THAT(observed_.exits, ElementsAre(0));
  }
  if (saved) setenv("SYSTEMROOT", saved_value.c_str(), 1);
  else unsetenv("SYSTEMROOT");
  // Two installs, two directories with different random parts.
  EXPECT_EQ(list_dir(temp_.path()).size(), 2u);
}

TEST_F(Install, ZipArchives) {
  const UpdateRecord rec = record_for(kManifest, cfg_);
  // The installer is looked for by extension at the top level of the archive only. The match is
  // case-sensitive, so setup.EXE is passed over; ".exe" is a name without an extension, and a
  // folder called x.exe is not a file to run.
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;       // "" : success
    std::string installer;   // name launched (NSIS) or passed to msiexec
  } cases[] = {
      {"nsis", {{"readme.txt", "hello"}, {"TestBox_1.0.7_x64-setup.exe", kMz}}, "", "TestBox_1.0.7_x64-setup.exe"},
      {"msi", {{"TestBox_1.0.7_x64_en-US.msi", kCompound}}, "", "TestBox_1.0.7_x64_en-US.msi"},
      {"upper-case extension",
       {{"readme.txt", "hello"}, {"setup.EXE", kMz}},
       "binary for the current target not found in the archive", ""},
      {"only in a subfolder", {{"sub/setup.exe", kMz}}, "binary for the current target not found in the archive", ""},
      {"dot file", {{".exe", kMz}}, "binary for the current target not found in the archive", ""},
      {"folder named like an installer", {{"x.exe", "", 0, true}},
       "binary for the current target not found in the archive", ""},
      {"unsafe entry", {{"setup.exe", kMz}, {"../setup.exe", kMz}}, "leaves the extraction folder", ""},
  };
  for (const auto& c : cases) {
    TempDir temp;
    UpdateRecord r = rec;
    // The record carries its own copy of the config, so the folder is changed there. One folder
    // per case lets only_dir find what this install made.
    r.config.inputs.temp_dir = temp.path();
    observed_ = HandOff{};
    const Status s = install(r, to_bytes(make_zip(c.entries)));
    // Failed cases leave a directory as well, since the archive is unpacked into it before the
    // search for an installer.
    const fs::path dir = only_dir(temp.path());
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << c.what << ": " << s.error().message;
      ASSERT_EQ(observed_.launches.size(), 1u) << c.what;
      const auto& [program, args] = observed_.launches[0];
      if (fs::path(c.installer).extension() == ".exe") {
        EXPECT_EQ(program, (dir / c.installer).string()) << c.what;
        EXPECT_THAT(args, ElementsAre("/P", "/R", "/UPDATE", "/ARGS")) << c.what;
      } else {
        EXPECT_EQ(args.at(1), (dir / c.installer).string()) << c.what;
      }
      EXPECT_THAT(observed_.exits, ElementsAre(0));
    } else {
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_THAT(s.error().message, HasSubstr(c.error)) << c.what;
      EXPECT_TRUE(observed_.events.empty()) << c.what << ": hand-off after a failure";
      // Only this case ends with an empty directory: the unsafe entry stops the extraction before
      // any write, while the other failures come after the files were unpacked.
      if (std::string(c.what) == "unsafe entry") {
        EXPECT_TRUE(list_dir(dir).empty());
      }
    }
  }
}

TEST_F(Install, UnknownFormatWritesNothing) {
  const UpdateRecord rec = record_for(kManifest, cfg_);
  // The last package begins with PK but does not go on as an archive must, so two matching letters
  // are not enough. The empty package has to be refused in the same way, without reading past its
  // end.
  for (const std::string& package : {std::string("#!/bin/sh\necho hi\n"), std::string(), std::string("PK\x01\x02", 4)}) {
    const Status s = install(rec, to_bytes(package));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "invalid updater binary format");
  }
  // The format is recognized before the temporary directory is made, so a refused package leaves
  // not even an empty folder.
  EXPECT_TRUE(list_dir(temp_.path()).empty());
  EXPECT_TRUE(observed_.events.empty());
}

TEST_F(Install, TemporaryFolderMissing) {
  // The parent folder is not created on demand: a missing one is an error, reported before any
  // hand-off step.
  cfg_.inputs.temp_dir = temp_.path() / "missing";
  const UpdateRecord rec = record_for(kManifest, cfg_);
  const Status s = install(rec, to_bytes(kMz));
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message, HasSubstr("failed to create a temporary directory"));
  EXPECT_TRUE(observed_.events.empty());
}

}  // namespace
