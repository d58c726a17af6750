// Package download and the installer hand-off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/updater/http.h"
#include "host/updater/package_buffer.h"
#include "host/updater/updater.h"

namespace host::updater {

namespace {

// Reads errno, so it belongs directly after the call that failed, before anything else can
// overwrite the value.
std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Closes its descriptor on every early return. A copy would close the same descriptor twice, so
// hold it as a local and do not pass it by value.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes `data` to a new file; an existing file or link is never opened.
Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  Fd f;
  // O_EXCL makes the call fail when the name exists, and with O_CREAT it does not follow a link in
  // the last component either. The mode carries no executable bit; start_installer adds that
  // before it runs a file.
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (f.fd < 0) return Error(errno_text("failed to create", path));
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so `done` moves on by what was accepted and the loop
    // offers the rest. A call interrupted by a signal is simply repeated.
    const ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(errno_text("failed to write", path));
    }
    done += static_cast<std::size_t>(n);
  }
  const int fd = f.fd;
  // Ownership is given up before the close, so that the destructor does not close the number
  // again. The close is explicit because some file systems report a failed write only there, and
  // the destructor would drop that error.
  f.fd = -1;
  if (::close(fd) != 0) return Error(errno_text("failed to write", path));
  return {};
}

// A new directory with an unpredictable name ending and mode 0700.
Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& base, const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and that same
  // string then holds the real name.
  std::string templ = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return Error(errno_text("failed to create a temporary directory in", base));
  return std::filesystem::path(templ);
}

// A configured folder wins and is returned unchecked; if it does not exist, the error comes from
// make_temp_dir. Otherwise the system's temporary folder is used, through the error_code form so
// that a failure becomes an Error and not an exception.
Result<std::filesystem::path> temp_base(const UpdaterConfig& cfg) {
  if (!cfg.inputs.temp_dir.empty()) return cfg.inputs.temp_dir;
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Error("failed to find the temporary folder: " + ec.message());
  return dir;
}

// ---- ZIP ----------------------------------------------------------------

struct ZipCloser {
  // The archive is only read, so it is discarded: zip_discard frees the handle without trying to
  // write changes back, which zip_close would do.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// What extract_zip learned about one entry while checking it. The second pass works from these
// values, so the path and size that were checked are the ones used for writing.
struct EntryPlan {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;  // path below the target folder
  bool directory = false;
  zip_uint64_t size = 0;
};

// Splits an entry name into path components, refusing every name that could
// land outside the target folder.
Result<std::vector<std::string>> entry_parts(const std::string& name) {
  auto refuse = [&](const char* why) { return Error("archive entry \"" + name + "\" " + why); };
  if (name.empty()) return refuse("has an empty name");
  if (name.front() == '/' || name.front() == '\\') return refuse("has an absolute path");
  // Catches drive letters, as in "C:\x" and also "C:x", which has no separator after the colon.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return refuse("has an absolute path");
  // ".." is refused in both spellings of the separator; after that only "/"
  // separates folders and a backslash stays part of a name.
  for (std::size_t start = 0; start <= name.size();) {
    // Compares whole components, so "a/../b" and "a\..\b" are refused while "a..b" passes. The
    // loop runs while start <= size so that a component ending exactly at the end of the name is
    // still seen; end + 1 then passes the size and stops it.
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return refuse("leaves the extraction folder");
    start = end + 1;
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    // Empty and "." components add nothing to a path: "a//./b.exe" gives {"a", "b.exe"}, and the
    // trailing slash of "a/" leaves only {"a"}. A name such as "./" gives an empty list, which the
    // caller has to handle.
    if (part.empty() || part == ".") continue;
    parts.push_back(std::move(part));
  }
  return parts;
}

// Succeeds when the folder is already there, since several entries may share a parent and an
// archive may list a folder after its files.
Status make_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return Error(errno_text("failed to create", path));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder does not count as a folder, and neither
  // does a file of the same name.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(errno_text("failed to create", path));
  return {};
}

// Creates the first `count` components one level at a time, since mkdir makes only the last level
// of a path. A count of 0 does nothing; `root` itself must already exist.
Status make_parents(const std::filesystem::path& root, const std::vector<std::string>& parts, std::size_t count) {
  std::filesystem::path p = root;
  for (std::size_t i = 0; i < count; ++i) {
    p /= parts[i];
    Status s = make_dir(p);
    if (!s) return s;
  }
  return {};
}

// Writes one planned file to `target`, whose parent folders must exist. If two entries name the
// same file, the second fails here because of O_EXCL and does not replace the first.
Status extract_entry(zip_t* za, const EntryPlan& e, const std::filesystem::path& target) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, e.index, 0));
  if (!zf) return Error(std::string("failed to read archive entry: ") + zip_strerror(za));
  Fd f;
  f.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (f.fd < 0) return Error(errno_text("failed to create", target));
  std::vector<char> buf(1 << 16);
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) return Error(std::string("failed to read archive entry: ") + zip_file_strerror(zf.get()));
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    // Checked before the chunk is written, so an entry that unpacks to more than its header says
    // cannot put more than e.size bytes on disk. The total limit in extract_zip is computed from
    // the recorded sizes and holds only because of this check.
    if (total > e.size) return Error("archive entry is larger than its recorded size");
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(f.fd, buf.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error(errno_text("failed to write", target));
      }
      done += static_cast<std::size_t>(w);
    }
  }
  // The loop ended normally but produced too few bytes; a truncated file must not pass as
  // extracted.
  if (total != e.size) return Error("archive entry is shorter than its recorded size");
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return Error(errno_text("failed to write", target));
  return {};
}

}  // namespace

// Works in two passes: the first validates each entry and builds the plan, the second creates
// folders and files from it. `dir` must exist and should be empty, since existing files are not
// overwritten. An error in the second pass leaves in `dir` what was written so far.
Status extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& dir, const Limits& limits) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the bytes, which still belong to the caller; the span has to
  // stay valid for as long as `za` is open.
  zip_source_t* src = zip_source_buffer_create(archive.empty() ? nullptr : archive.data(), archive.size(), 0, &err);
  if (!src) {
    std::string msg = std::string("failed to read the archive: ") + zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  // ZIP_CHECKCONS adds consistency checks on the archive's structure, and an archive that fails
  // them is not opened.
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!za) {
    // zip_open_from_source takes over the source only when it succeeds. After a failure it must be
    // freed here; after success, freeing it would be a double free, as `za` owns it.
    zip_source_free(src);
    std::string msg = std::string("failed to read the archive: ") + zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  // From here on errors are read from `za`, which keeps its own error state.
  zip_error_fini(&err);

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return Error(std::string("failed to read the archive: ") + zip_strerror(za.get()));
  if (static_cast<zip_uint64_t>(count) > limits.max_archive_entries)
    return Error("the archive holds more than " + std::to_string(limits.max_archive_entries) + " entries");

  // Every entry is checked before anything is written.
  std::vector<EntryPlan> plan;
  zip_uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The valid bits tell which fields libzip filled in. Without a name or a size the entry cannot
    // be checked, so the whole archive is refused.
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      return Error(std::string("failed to read the archive: ") + zip_strerror(za.get()));
    const std::string name = st.name;
    auto parts = entry_parts(name);
    if (!parts) return parts.error();

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) != 0)
      return Error(std::string("failed to read the archive: ") + zip_strerror(za.get()));
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode. For
    // example, 0xA1FF0000 shifted gives 0xA1FF, and masked with S_IFMT gives 0xA000, a symbolic
    // link. A type of 0 means none was recorded and is accepted.
    if (opsys == ZIP_OPSYS_UNIX) {
      const zip_uint32_t type = (attributes >> 16) & S_IFMT;
      if (type == S_IFLNK) return Error("archive entry \"" + name + "\" is a symbolic link");
      if (type != 0 && type != S_IFREG && type != S_IFDIR)
        return Error("archive entry \"" + name + "\" is not a regular file or folder");
    }
    // Encryption and compression are checked now because zip_fopen_index would otherwise fail on
    // them halfway through, with earlier files already written.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return Error("archive entry \"" + name + "\" is encrypted");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
      return Error("archive entry \"" + name + "\" uses an unsupported compression method");

    // A trailing slash marks a folder. back() is valid here because entry_parts has refused empty
    // names.
    const bool directory = name.back() == '/';
    if (directory && st.size != 0) return Error("archive entry \"" + name + "\" is a folder with content");
    // Also keeps parts.size() - 1 in the second pass from wrapping around for a file such as ".".
    if (!directory && parts->empty()) return Error("archive entry \"" + name + "\" has an empty name");
    // Written as a subtraction so that a huge recorded size cannot overflow a sum. `total` never
    // exceeds the limit, so the difference does not wrap: with a limit of 100 and 60 planned, an
    // entry of 50 is refused because 50 > 40.
    if (st.size > limits.max_extracted_bytes - total)
      return Error("the archive unpacks to more than " + std::to_string(limits.max_extracted_bytes) + " bytes");
    total += st.size;
    plan.push_back(EntryPlan{i, std::move(parts).value(), directory, st.size});
  }

  for (const auto& e : plan) {
    if (e.directory) {
      Status s = make_parents(dir, e.parts, e.parts.size());
      if (!s) return s;
      continue;
    }
    // Parents are made from the path itself, because an archive need not contain entries for its
    // folders.
    Status s = make_parents(dir, e.parts, e.parts.size() - 1);
    if (!s) return s;
    std::filesystem::path target = dir;
    for (const auto& p : e.parts) target /= p;
    s = extract_entry(za.get(), e, target);
    if (!s) return s;
  }
  return {};
}

// Looks only at the leading bytes. A result other than Unknown does not mean that the package is
// complete or well formed, and "MZ" begins Windows executables in general, not just NSIS
// installers.
PackageKind recognise_package(std::span<const std::uint8_t> d) {
  auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    // Input shorter than the prefix, including an empty package, is a mismatch and is not read
    // past its end.
    if (d.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (auto b : prefix)
      if (d[i++] != b) return false;
    return true;
  };
  if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8}) ||
      starts({'P', 'K', '0', '0', 'P', 'K', 3, 4}))
    return PackageKind::Zip;
  if (starts({'M', 'Z'})) return PackageKind::Nsis;
  if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
  return PackageKind::Unknown;
}

std::string quote_nsis_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of("\t /") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one more to escape the quote itself, so one
      // backslash before a quote turns into three.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes at the end stand before the closing quote; left single, the last one would escape
  // it.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

// The result goes inside the quoted LAUNCHAPPARGS value, where a literal quote is written as two.
// So an empty argument becomes four quotes, which stand for an empty quoted pair, and the
// surrounding quotes added below are doubled as well.
std::string escape_msi_arg(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string escaped;
  for (char c : arg) {
    if (c == '"') escaped += "\"\"\"\"";
    else escaped += c;
  }
  // With an equals sign only the part after the first one is quoted: --k=a b becomes --k=""a b"",
  // and later equals signs stay inside the quotes.
  const auto eq = escaped.find('=');
  if (eq == std::string::npos) return "\"\"" + escaped + "\"\"";
  return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
}

std::vector<std::string> nsis_args(InstallMode mode, const std::vector<std::string>& program_args,
                                   const std::vector<std::string>& installer_args) {
  std::vector<std::string> out;
  switch (mode) {
    case InstallMode::Passive: out = {"/P", "/R"}; break;
    case InstallMode::Quiet: out = {"/S", "/R"}; break;
    case InstallMode::BasicUi: break;
  }
  // The program's own arguments follow directly after /ARGS, so a new installer option has to be
  // added before it.
  out.emplace_back("/UPDATE");
  out.emplace_back("/ARGS");
  // The launcher hands over a list, not a command line: each argument goes
  // as it is, with no quoting for a command-line parser to take off.
  for (std::size_t i = 1; i < program_args.size(); ++i) out.push_back(program_args[i]);
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

// Builds the argument list for msiexec, without the program name itself; install gets that from
// msiexec_program.
std::vector<std::string> msi_args(InstallMode mode, const std::string& package_path,
                                  const std::vector<std::string>& program_args,
                                  const std::vector<std::string>& installer_args) {
  std::vector<std::string> out = {"/i", package_path};
  switch (mode) {
    case InstallMode::Passive: out.emplace_back("/passive"); break;
    case InstallMode::Quiet: out.emplace_back("/quiet"); break;
    case InstallMode::BasicUi: out.emplace_back("/qb+"); break;
  }
  out.emplace_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.emplace_back("AUTOLAUNCHAPP=True");
  // All program arguments form one list element, with element 0, the program itself, left out.
  // {"app", "a b", "c"} gives LAUNCHAPPARGS="""a b"" c"; with no arguments the value is an empty
  // pair of quotes.
  std::string launch = "LAUNCHAPPARGS=\"";
  for (std::size_t i = 1; i < program_args.size(); ++i) {
    if (i > 1) launch += ' ';
    launch += escape_msi_arg(program_args[i]);
  }
  launch += '"';
  out.push_back(std::move(launch));
  return out;
}

// Without a system root the bare name is returned, and finding it is left to whatever starts the
// program.
std::string msiexec_program(const char* system_root) {
  if (system_root == nullptr) return "msiexec.exe";
  return std::string(system_root) + "\\System32\\msiexec.exe";
}

// Puts single spaces between the arguments and quotes nothing, so an argument containing a space
// must be quoted by the caller or it can no longer be told apart from two.
std::string join_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

namespace {

// The download into `buffer`; the errors of download().
Status download_into(const UpdateRecord& record, const ChunkCallback& on_chunk, const FinishCallback& on_finish,
                     detail::PackageBuffer& buffer) {
  using detail::HttpOutcome;
  const UpdaterConfig& cfg = record.config;
  const std::uint64_t max_bytes = cfg.inputs.limits.max_package_bytes;
  const Headers headers = detail::with_accept(cfg.inputs.headers, "application/octet-stream");

  std::optional<std::uint64_t> total;
  detail::BodyHandlers handlers;
  handlers.want_body = [&](const detail::ResponseHead& head) {
    // Declining the body of an error answer is not a transfer error: http_get still reports Done,
    // and the status check after the call turns it into a message with the status code.
    if (head.status < 200 || head.status > 299) return false;
    if (const std::string* len = head.find("Content-Length")) total = parse_content_length(*len);
    // Reserves only for a length within the limit, so a header with a huge number cannot cause a
    // huge allocation. A larger length is refused when the first chunk arrives.
    if (total && *total <= max_bytes) buffer.reserve(static_cast<std::size_t>(*total));
    return true;
  };
  handlers.on_data = [&](std::string_view chunk) -> Status {
    // The announced length may be absent or wrong, so received bytes are counted too. The buffer
    // never holds more than max_bytes, which keeps the subtraction from wrapping: with a limit of
    // 100 and 90 held, a chunk of 11 is refused and one of 10 fits.
    if ((total && *total > max_bytes) || chunk.size() > max_bytes - buffer.size())
      return Error("the package is larger than " + std::to_string(max_bytes) + " bytes");
    buffer.append(chunk);
    // Passes the size of this chunk, not the running sum, along with the announced total if there
    // is one. It runs after the append, so refused chunks are not reported.
    if (on_chunk) on_chunk(chunk.size(), total);
    return {};
  };
  const HttpOutcome answer =
      detail::http_get(record.download_url.href(), headers, cfg.inputs.ca_bundle, cfg.inputs.limits, handlers);
  if (answer.kind != HttpOutcome::Kind::Done) return Error(answer.error);
  const long status = answer.head.status;
  if (status < 200 || status > 299) {
    const auto reason = reason_phrase(status);
    return Error("Download request failed with status: " + std::to_string(status) + " " +
                 std::string(reason ? *reason : "<unknown status code>"));
  }
  // Reports the end of the transfer only. In download_verified the signature has not been judged
  // yet at this point.
  if (on_finish) on_finish();
  return {};
}

}  // namespace

// Returns the bytes without looking at the signature; use download_verified when they are meant to
// be installed.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish) {
  detail::PackageBuffer buffer(false);
  Status s = download_into(record, on_chunk, on_finish, buffer);
  if (!s) return s.error();
  return buffer.take();
}

Result<std::vector<std::uint8_t>> download_verified(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                    const FinishCallback& on_finish) {
  // What can be checked without the package is checked first, but its
  // errors count only after the download, as verify_signature's would.
  auto prepared = detail::prepare_signature(record.signature, record.config.settings.pubkey);
  // A prehashed signature covers a digest of the package, so it can be checked from the buffer's
  // digest; other signatures need the complete bytes afterwards.
  const bool hash_early = prepared.ok() && prepared->prehashed();
  detail::PackageBuffer buffer(hash_early);
  Status s = download_into(record, on_chunk, on_finish, buffer);
  if (!s) return s.error();
  if (!prepared) return prepared.error();
  // The digest is read before take() hands the bytes out of the buffer. When hash_early is false,
  // the empty Status is only a placeholder that the check on the bytes replaces.
  Status verified = hash_early ? prepared->verify_hash(buffer.digest()) : Status{};
  std::vector<std::uint8_t> bytes = buffer.take();
  if (!hash_early) verified = prepared->verify(bytes);
  if (!verified) return verified.error();
  return bytes;
}

// Does not check the signature: callers must pass bytes that were already verified, as
// download_and_install does. The temporary folder is not removed on return, since the started
// installer lies in it.
Status install(const UpdateRecord& record, std::span<const std::uint8_t> package) {
  const UpdaterConfig& cfg = record.config;
  const PackageKind kind = recognise_package(package);
  if (kind == PackageKind::Unknown) return Error("invalid updater binary format");

  const std::string& app = cfg.inputs.app_name;
  // A slash would turn the name into several path components and a NUL would cut it short in the
  // system calls, so both are refused before any path is built from it.
  if (app.find('/') != std::string::npos || app.find('\0') != std::string::npos)
    return Error("the application name \"" + app + "\" cannot be part of a file name");
  auto base = temp_base(cfg);
  if (!base) return base.error();
  auto dir = make_temp_dir(*base, app + "-" + record.version + "-updater-");
  if (!dir) return dir.error();

  std::filesystem::path installer;
  PackageKind installer_kind = kind;
  if (kind == PackageKind::Zip) {
    Status s = extract_zip(package, *dir, cfg.inputs.limits);
    if (!s) return s;
    std::error_code ec;
    // Looks only at the top level of the extracted tree and takes the first match; directory order
    // is unspecified, so an archive should hold just one installer there. The comparison is
    // case-sensitive, so "Setup.EXE" is passed over.
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      const auto ext = it->path().extension();
      if (ext != ".exe" && ext != ".msi") continue;
      if (!it->is_regular_file(ec)) continue;
      installer = it->path();
      installer_kind = ext == ".exe" ? PackageKind::Nsis : PackageKind::Msi;
      break;
    }
    if (ec) return Error("failed to list " + dir->string() + ": " + ec.message());
    if (installer.empty()) return Error("binary for the current target not found in the archive");
  } else {
    installer = *dir / (app + "-" + record.version + "-installer" + (kind == PackageKind::Nsis ? ".exe" : ".msi"));
    Status s = write_new_file(installer, package);
    if (!s) return s;
  }

  std::string program;
  std::vector<std::string> args;
  if (installer_kind == PackageKind::Nsis) {
    program = installer.string();
    args = nsis_args(cfg.settings.install_mode, cfg.inputs.args, cfg.settings.installer_args);
  } else {
    // An MSI package is not a program, so msiexec is started and receives the package path as an
    // argument.
    program = msiexec_program(std::getenv("SYSTEMROOT"));
    args = msi_args(cfg.settings.install_mode, installer.string(), cfg.inputs.args, cfg.settings.installer_args);
  }

  // The order matters: before_exit runs while the program is still whole, the installer is started
  // next, and exit comes last because nothing after it may run. Each callback is optional; if exit
  // is unset or returns, the caller gets success and the program goes on.
  if (cfg.inputs.before_exit) cfg.inputs.before_exit();
  if (cfg.inputs.launcher) cfg.inputs.launcher(program, args);
  if (cfg.inputs.exit) cfg.inputs.exit(0);
  return {};
}

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const FinishCallback& on_finish) {
  // Nothing reaches install unless the download and the signature check both succeeded.
  auto bytes = download_verified(record, on_chunk, on_finish);
  if (!bytes) return bytes.error();
  return install(record, *bytes);
}

}  // namespace host::updater
