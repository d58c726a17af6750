// The update check: asks each endpoint for the manifest and decides whether
// it offers a newer release. The requests themselves go through a fetcher
// (manifest_fetch.h), so nothing here needs the network library.
#include "host/updater/manifest_fetch.h"
#include "host/updater/manifest_internal.h"
#include "host/updater/updater.h"

namespace host::updater {

namespace {

// Asks the configured endpoints in order for a release manifest and turns the first one that
// decodes into an update record, or into an empty result when it offers nothing newer. The running
// version is escaped once, then filled into an endpoint's placeholders before that URL is parsed
// and fetched. Some outcomes end the check, others move on to the next endpoint, and a decoded
// manifest goes to select_release, which compares versions and picks the platform's entry.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Going on behind the inserted text means a value that contains the pattern is not expanded
    // again, which would not end.
    pos += to.size();
  }
}

}  // namespace

// Escapes '+' along with control and non-ASCII bytes, since a bare plus in a query is often read
// as a space: 1.2.0+5 becomes 1.2.0%2B5.
std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(version.size());
  for (char ch : version) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || b == '+') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string replace_placeholders(std::string_view endpoint, std::string_view encoded_version,
                                 std::string_view target, std::string_view arch) {
  std::string out(endpoint);
  // An endpoint that went through URL parsing may have its braces escaped, so both spellings are
  // replaced.
  replace_all(out, "%7B%7Bcurrent_version%7D%7D", encoded_version);
  replace_all(out, "%7B%7Btarget%7D%7D", target);
  replace_all(out, "%7B%7Barch%7D%7D", arch);
  replace_all(out, "{{current_version}}", encoded_version);
  replace_all(out, "{{target}}", target);
  replace_all(out, "{{arch}}", arch);
  return out;
}

namespace detail {

Result<std::optional<UpdateRecord>> check_endpoints(const UpdaterConfig& cfg, const ManifestFetcher& fetch) {
  const std::string encoded_version = encode_version(cfg.inputs.current_version.to_string());
  ManifestRequest request;
  request.headers = with_accept(cfg.inputs.headers, "application/json");
  request.ca_bundle = std::string(cfg.inputs.ca_bundle);
  request.limits = cfg.inputs.limits;

  std::optional<Error> last_error;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : cfg.settings.endpoints) {
    auto url = host::url::Url::parse(replace_placeholders(endpoint.href(), encoded_version, cfg.target, cfg.arch));
    // An endpoint that does not parse once filled in ends the check, even if others remain.
    if (!url) return url.error();
    request.url = url->href();
    const ManifestAnswer answer = fetch(request);

    if (answer.outcome.kind == HttpOutcome::Kind::RequestFailed) {
      last_error = Error(answer.outcome.error);
      continue;
    }
    if (answer.outcome.kind == HttpOutcome::Kind::BodyFailed) return Error(answer.outcome.error);

    const long status = answer.outcome.head.status;
    if (status == 204) return std::optional<UpdateRecord>();
    if (status < 200 || status > 299) continue;  // nothing remembered

    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(answer.body);
    } catch (const nlohmann::json::exception& e) {
      return Error(std::string("error decoding response body: ") + e.what());
    }
    auto decoded = decode_manifest_json(answer.body, doc);
    if (!decoded) {
      last_error = decoded.error();
      continue;
    }
    // An earlier endpoint's failure no longer counts once a manifest is decoded; left set, it
    // would be returned below in its place.
    last_error.reset();
    manifest = std::move(decoded).value();
    break;
  }

  if (last_error) return *last_error;
  if (!manifest) return Error("Could not fetch a valid release JSON from the remote");
  return select_release(*manifest, cfg);
}

}  // namespace detail

Result<std::optional<UpdateRecord>> select_release(const Manifest& manifest, const UpdaterConfig& cfg) {
  // An equal or older version is an empty result, not an error: 1.2.0 offered to 1.2.0 gives no
  // update.
  if (!(manifest.version > cfg.inputs.current_version)) return std::optional<UpdateRecord>();

  const std::string key = cfg.platform_key();
  const PlatformEntry* entry = nullptr;
  // A platforms map wins over the single entry: if it lacks this key the result is an error, even
  // when the single entry is set.
  if (manifest.platforms) {
    for (const auto& [name, e] : *manifest.platforms)
      if (name == key) entry = &e;
    if (!entry) return Error("the platform `" + key + "` was not found on the response `platforms` object");
  } else if (manifest.single) {
    entry = &*manifest.single;
  } else {
    return Error("the `url` field was not set on the updater response");
  }

  return std::optional<UpdateRecord>(UpdateRecord{
      manifest.version.to_string(),
      cfg.inputs.current_version.to_string(),
      manifest.notes,
      manifest.pub_date,
      key,
      entry->url,
      entry->signature,
      manifest.raw,
      cfg,
  });
}

}  // namespace host::updater
