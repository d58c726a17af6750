// The updater's page commands, "plugin:updater|check", "download",
// "download_and_install" and "install", which the permission table admits
// only from local pages in window "main". They use the same updater as the
// program's own update check: the same settings, trust roots, limits and
// rules; no package is written or started before its signature has been
// verified against the configured key. The work runs on the asynchronous
// runtime; the answers and progress messages come back from there.
//
// Of the options a page may pass, the extra request headers are used (checked
// like any outside input); "timeout" and "proxy" are ignored: the updater's
// own limits and the proxy environment variables apply, as for the program's
// own check.
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/core/page_resources.h"
#include "host/services/services.h"
#include "host/updater/updater.h"

namespace host::services {
namespace {

constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxHeaderBytes = 8192;
// Progress messages carry at least this many bytes, or the rest at the end.
constexpr std::size_t kProgressStep = 256u << 10;

class UpdateResource final : public Resource {
 public:
  explicit UpdateResource(updater::UpdateRecord record) : record(std::move(record)) {}
  std::string_view kind() const override { return "update"; }
  updater::UpdateRecord record;
};

// A downloaded package whose signature verified. It is bounded by the
// updater's own package limit, not by the page's budget, and a page holds one.
class PackageResource final : public Resource {
 public:
  explicit PackageResource(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  std::string_view kind() const override { return "update package"; }
  std::vector<std::uint8_t> bytes;
};

bool header_name_ok(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

// The page's "headers": a list of [name, value] texts, without line breaks.
Result<updater::Headers> page_headers(const Invocation& inv) {
  updater::Headers out;
  const auto& args = inv.args();
  auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_array() || it->size() > kMaxHeaders)
    return Error(inv.invalid_args("headers", "expected at most 64 [name, value] pairs"));
  for (const auto& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return Error(inv.invalid_args("headers", "expected [name, value] pairs of texts"));
    std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
    if (!header_name_ok(name) || name.size() > 256) return Error("`" + name + "` is not a valid header name");
    if (value.size() > kMaxHeaderBytes || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return Error("the value of header `" + name + "` is not valid");
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Result<updater::Updater> app_updater(const AppHandle& app, const Updater& service, updater::Headers extra) {
  const auto& plugins = app.config().plugins;
  const auto block = plugins.find("updater");
  const nlohmann::json settings = block != plugins.end() ? block->second.get() : nlohmann::json();
  updater::UpdaterInputs inputs;
  inputs.current_version = app.package_info().app_version;
  inputs.app_name = app.package_info().app_name;
  for (const auto& [name, value] : service.headers()) inputs.headers.emplace_back(name, value);
  for (auto& h : extra) inputs.headers.push_back(std::move(h));
  inputs.args = app.process_args();
  inputs.before_exit = [app] { app.prepare_for_exit(); };
  inputs.ca_bundle = app.context().updater_ca_bundle;
  inputs.launcher = [](const std::string& program, const std::vector<std::string>& args) {
    (void)updater::start_installer(program, args);  // a failed start is not detected
  };
  inputs.exit = [core = app.core()](int code) { exit_process(core, code); };
  return updater::make_updater(settings, std::move(inputs));
}

// Progress of one download on the page's channel: Started, Progress in steps
// of kProgressStep bytes, Finished.
class Progress {
 public:
  explicit Progress(std::shared_ptr<PageChannel> channel) : channel_(std::move(channel)) {}
  void chunk(std::size_t n, std::optional<std::uint64_t> total) {
    if (!started_) {
      started_ = true;
      channel_->send({{"event", "Started"}, {"data", {{"contentLength", total ? nlohmann::json(*total) : nullptr}}}});
    }
    pending_ += n;
    if (pending_ >= kProgressStep) flush();
  }
  void finish() {
    if (!started_) chunk(0, std::nullopt);
    flush();
    channel_->send({{"event", "Finished"}});
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    channel_->send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }
  std::shared_ptr<PageChannel> channel_;
  bool started_ = false;
  std::size_t pending_ = 0;
};

Result<std::shared_ptr<UpdateResource>> own_update(const std::shared_ptr<AppCore>& core, const Invocation& inv,
                                                   std::string_view key) {
  auto rid = rid_arg(inv, key);
  if (!rid.ok()) return rid.error();
  auto u = core->resources.get_as<UpdateResource>(page_of(core, inv), *rid);
  if (!u) return Error("resource id " + std::to_string(*rid) + " is not an update of this page");
  return u;
}

}  // namespace

bool Updater::invoke(const AppHandle& app, Invocation& inv) {
  const std::string name(inv.name());
  const auto& core = app.core();
  const ResourceOwner page = page_of(core, inv);

  if (name == "check") {
    auto headers = page_headers(inv);
    if (!headers.ok()) return inv.reject(headers.error().message), true;
    app.spawn_task([app, this, inv, page, headers = std::move(*headers)]() mutable {
      auto updater = app_updater(app, *this, std::move(headers));
      if (!updater.ok()) return inv.reject(updater.error().message);
      auto found = updater->check();
      if (!found.ok()) return inv.reject(found.error().message);
      if (!found->has_value()) return inv.resolve(nullptr);
      const updater::UpdateRecord& r = **found;
      nlohmann::json answer = {{"currentVersion", r.current_version},
                               {"version", r.version},
                               {"date", r.date ? nlohmann::json(*r.date) : nullptr},
                               {"body", r.notes ? nlohmann::json(*r.notes) : nullptr},
                               {"rawJson", r.raw_json}};
      auto rid = app.core()->resources.add(page, std::make_shared<UpdateResource>(std::move(**found)));
      if (!rid.ok()) return inv.reject(rid.error().message);
      answer["rid"] = *rid;
      inv.resolve(std::move(answer));
    });
    return true;
  }

  if (name == "download" || name == "download_and_install") {
    auto update = own_update(core, inv, "rid");
    if (!update.ok()) return inv.reject(update.error().message), true;
    auto channel = channel_arg(core, inv, "onEvent");
    if (!channel.ok()) return inv.reject(channel.error().message), true;
    auto headers = page_headers(inv);
    if (!headers.ok()) return inv.reject(headers.error().message), true;
    updater::UpdateRecord record = (*update)->record;
    for (auto& h : *headers) record.config.inputs.headers.push_back(std::move(h));
    app.spawn_task([app, inv, page, record = std::move(record), channel = *channel, name]() mutable {
      Progress progress(channel);
      auto on_chunk = [&](std::size_t n, std::optional<std::uint64_t> total) { progress.chunk(n, total); };
      auto on_finish = [&] { progress.finish(); };
      if (name == "download_and_install") {
        // Download, verification, installer hand-off; on success the process ends.
        Status s = updater::download_and_install(record, on_chunk, on_finish);
        if (!s.ok()) return inv.reject(s.error().message);
        return inv.resolve(nullptr);
      }
      auto bytes = updater::download(record, on_chunk, on_finish);
      if (!bytes.ok()) return inv.reject(bytes.error().message);
      const auto& pubkey = record.config.settings.pubkey;
      if (Status s = updater::verify_signature(*bytes, record.signature, pubkey); !s.ok())
        return inv.reject(s.error().message);
      // One downloaded package a page: a later download replaces the earlier.
      auto& table = app.core()->resources;
      for (auto& [held, r] : table.held_by(page))
        if (std::dynamic_pointer_cast<PackageResource>(r)) (void)table.close(page, held);
      auto rid = table.add(page, std::make_shared<PackageResource>(std::move(*bytes)));
      if (!rid.ok()) return inv.reject(rid.error().message);
      inv.resolve(*rid);
    });
    return true;
  }

  if (name == "install") {
    auto update = own_update(core, inv, "updateRid");
    if (!update.ok()) return inv.reject(update.error().message), true;
    auto rid = rid_arg(inv, "bytesRid");
    if (!rid.ok()) return inv.reject(rid.error().message), true;
    auto package = core->resources.get_as<PackageResource>(page, *rid);
    if (!package) return inv.reject("resource id " + std::to_string(*rid) + " is not a downloaded update of this page"), true;
    // The package leaves the page's hands: it is installed or dropped.
    (void)core->resources.close(page, *rid);
    app.spawn_task([inv, update = *update, package]() mutable {
      const auto& record = update->record;
      // Verified again against this update's signature: the package may come
      // from another update than the one named.
      if (Status s = updater::verify_signature(package->bytes, record.signature, record.config.settings.pubkey);
          !s.ok())
        return inv.reject(s.error().message);
      Status s = updater::install(record, package->bytes);
      if (!s.ok()) return inv.reject(s.error().message);
      inv.resolve(nullptr);
    });
    return true;
  }
  return false;
}

}  // namespace host::services
