// Update packages: recognition of the package kind, extraction of a ZIP
// package into a temporary folder, and the whole installer hand-off over the
// same bytes (with a launcher and an exit hook that only record).
//
// Input: the package bytes.
//
// Checks: the package kind matches the leading bytes; nothing is written
// outside the extraction folder (its parent and grandparent stay as they
// were); nothing extracted is a link or a special file; the extracted bytes
// stay within the limit; an archive refused while its entries are checked
// leaves the folder empty; the hand-off starts one installer, inside the
// package's folder, and ends the process exactly when it succeeds. The
// folders are emptied after every run and removed at exit.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "host/updater/updater.h"

namespace {

namespace fs = std::filesystem;

struct Place {
  fs::path root;  // root/box/out is the extraction folder
  Place() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/gamebox-fuzz-zip-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    root = templ;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(place().root, ec);
    });
  }
  static Place& place() {
    static Place* p = new Place();
    return *p;
  }
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename());
  return out;
}

// Whether the error comes from the check of the entries, before any write.
bool refused_before_writing(const std::string& message) {
  return message.starts_with("archive entry \"") || message.starts_with("the archive ") ||
         message.starts_with("failed to read the archive");
}

bool inside(const fs::path& path, const fs::path& dir) {
  const std::string p = path.lexically_normal().string(), d = dir.lexically_normal().string() + "/";
  return p.starts_with(d);
}

// The installer hand-off with a launcher and an exit hook that only record:
// the program started lies in the package's own folder under `box`, and it
// is started (and the process ended) exactly when the hand-off succeeds.
void check_install(std::span<const std::uint8_t> package, host::updater::PackageKind kind, const fs::path& box) {
  using namespace host::updater;
  std::error_code ec;
  fs::create_directories(box, ec);
  if (ec) std::abort();
  std::vector<std::pair<std::string, std::vector<std::string>>> launched;
  std::vector<int> exits;
  UpdaterConfig cfg;
  cfg.inputs.app_name = "Game Box";
  cfg.inputs.args = {"/opt/box/quibex_web_app", "--from", "the update"};
  cfg.inputs.temp_dir = box;
  cfg.inputs.limits.max_extracted_bytes = 1 << 20;
  cfg.inputs.limits.max_archive_entries = 512;
  cfg.inputs.launcher = [&](const std::string& program, const std::vector<std::string>& args) {
    launched.emplace_back(program, args);
  };
  cfg.inputs.exit = [&](int code) { exits.push_back(code); };
  const UpdateRecord record{"1.0.7", "1.0.6", std::nullopt, std::nullopt, "windows-x86_64",
                            host::url::Url::parse("https://dl.example.test/box.exe").value(), "", nullptr, cfg};
  const host::Status s = install(record, package);

  FUZZ_CHECK(launched.size() == (s.ok() ? 1u : 0u), "result", s.ok() ? "ok" : s.error().message);
  FUZZ_CHECK(exits == (s.ok() ? std::vector<int>{0} : std::vector<int>{}), "result", s.ok() ? "ok" : "error");
  if (kind == PackageKind::Unknown) FUZZ_CHECK(!s.ok(), "kind", "unknown");
  if (!s.ok()) return;
  const auto& [program, args] = launched[0];
  // NSIS: the installer itself; MSI: msiexec with "/i <package>".
  const fs::path installer = args.size() >= 2 && args[0] == "/i" ? fs::path(args[1]) : fs::path(program);
  FUZZ_CHECK(inside(installer, box), "installer", installer.string());
  FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(installer, ec)), "installer", installer.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = Place::place().root;
  const std::span<const std::uint8_t> package(data, size);
  const auto kind = host::updater::recognise_package(package);
  auto starts = [&](std::string_view magic) {
    return size >= magic.size() && fuzz_support::as_text(data, magic.size()) == magic;
  };
  using host::updater::PackageKind;
  if (kind == PackageKind::Zip) FUZZ_CHECK(starts("PK"), "kind", "zip");
  if (kind == PackageKind::Nsis) FUZZ_CHECK(starts("MZ"), "kind", "nsis");
  if (kind == PackageKind::Msi) FUZZ_CHECK(starts("\xD0\xCF\x11\xE0"), "kind", "msi");

  const fs::path box = root / "box";
  const fs::path out = box / "out";
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) std::abort();

  host::updater::Limits limits;
  limits.max_extracted_bytes = 1 << 20;
  limits.max_archive_entries = 512;
  const auto status = host::updater::extract_zip(package, out, limits);

  FUZZ_CHECK(names_in(root) == std::vector<std::string>{"box"}, "where", "beside the extraction folder");
  FUZZ_CHECK(names_in(box) == std::vector<std::string>{"out"}, "where", "beside the extraction folder");

  std::uintmax_t total = 0;
  for (fs::recursive_directory_iterator it(out, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    FUZZ_CHECK(fs::is_regular_file(st) || fs::is_directory(st), "path", it->path().string());
    if (fs::is_regular_file(st)) total += it->file_size(ec);
  }
  FUZZ_CHECK(!ec, "error", ec.message());
  FUZZ_CHECK(total <= limits.max_extracted_bytes, "bytes", std::to_string(total));
  if (!status.ok() && refused_before_writing(status.error().message))
    FUZZ_CHECK(names_in(out).empty(), "error", status.error().message);
  fs::remove_all(box, ec);

  check_install(package, kind, box);
  FUZZ_CHECK(names_in(root).size() <= 1, "where", "beside the installer folder");
  fs::remove_all(box, ec);
  return 0;
}
