// The update manifest as the update server sends it, and the decision that
// follows; also the other texts the updater takes from a server or a
// settings block (dates, Content-Length, the settings block).
//
// Input: the body of an answer.
//
// Checks: a decoded manifest has exactly one form (platforms or a single
// entry) and a valid date; a release is offered only when it is newer than
// the current version, for the configured platform, with the manifest's URL
// and signature; the version's text form parses back to the same version.
#include <string>

#include "fuzz_support.h"
#include "host/updater/updater.h"

namespace {

using namespace host::updater;

UpdaterConfig config_for(std::string target) {
  UpdaterConfig cfg;
  cfg.inputs.current_version = host::semver::Version::parse("1.0.6").value();
  cfg.target = std::move(target);
  return cfg;
}

void check_release(const Manifest& m, const UpdaterConfig& cfg, std::string_view body) {
  auto r = select_release(m, cfg);
  if (!(m.version > cfg.inputs.current_version)) {
    FUZZ_CHECK(r.ok() && !r->has_value(), "body", body);
    return;
  }
  if (!r.ok()) {
    // Only a platform list without this platform is refused.
    FUZZ_CHECK(m.platforms.has_value(), "body", body, "error", r.error().message);
    for (const auto& [key, entry] : *m.platforms) FUZZ_CHECK(key != cfg.platform_key(), "body", body);
    return;
  }
  FUZZ_CHECK(r->has_value(), "body", body);
  const UpdateRecord& rec = **r;
  FUZZ_CHECK(rec.target == cfg.platform_key(), "body", body);
  auto offered = host::semver::Version::parse(rec.version);
  FUZZ_CHECK(offered.ok() && *offered == m.version, "body", body, "version", rec.version);
  const PlatformEntry* entry = m.single ? &*m.single : nullptr;
  if (m.platforms)
    for (const auto& [key, e] : *m.platforms)
      if (key == cfg.platform_key()) entry = &e;
  FUZZ_CHECK(entry != nullptr, "body", body);
  FUZZ_CHECK(rec.download_url.href() == entry->url.href() && rec.signature == entry->signature, "body", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz_support::as_text(data, size);

  auto m = decode_manifest(body);
  if (m.ok()) {
    FUZZ_CHECK(m->platforms.has_value() != m->single.has_value(), "body", body);
    if (m->pub_date) FUZZ_CHECK(check_rfc3339(*m->pub_date).ok(), "body", body, "date", *m->pub_date);
    const std::string text = m->version.to_string();
    auto again = host::semver::Version::parse(text);
    FUZZ_CHECK(again.ok() && *again == m->version, "body", body, "version", text);
    check_release(*m, config_for("windows"), body);
    check_release(*m, config_for("linux"), body);
  } else {
    FUZZ_CHECK(!m.error().message.empty(), "body", body);
  }

  (void)check_rfc3339(body);
  if (auto n = parse_content_length(body)) {
    std::string_view digits = body;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos, "value", body);
  }
  // The settings block reader must take any text without crashing.
  (void)parse_settings(body);
  return 0;
}
