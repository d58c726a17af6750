// The plugin settings block "updater" and the making of an updater.
#include <cstdlib>
#include <system_error>

#include "host/updater/updater.h"

namespace host::updater {

namespace {

// Names are compared exactly, including case, so "Quiet" is refused.
Result<InstallMode> parse_install_mode(const nlohmann::json& value) {
  if (!value.is_string()) return Error("invalid type for `installMode`: expected a string");
  const auto& text = value.get_ref<const std::string&>();
  if (text == "passive") return InstallMode::Passive;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "basicUi") return InstallMode::BasicUi;
  return Error("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
}

// `key` serves only the error messages. An empty list is accepted, while one item that is not a
// string fails the whole list.
Result<std::vector<std::string>> parse_string_list(const nlohmann::json& value, const char* key) {
  if (!value.is_array()) return Error(std::string("invalid type for `") + key + "`: expected a list of strings");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return Error(std::string("invalid type in `") + key + "`: expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// On Linux this link points at the executable of the calling process. make_updater uses it when
// the caller supplies no current_exe.
Result<std::filesystem::path> running_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("failed to find the path of the running program: " + ec.message());
  return path;
}

}  // namespace

// Only "pubkey" is required. For the other known keys, absent and null both leave the default in
// place, and keys not looked up here are ignored.
Result<UpdaterSettings> parse_settings(const nlohmann::json& block) {
  if (!block.is_object()) return Error("invalid type: expected the updater settings to be an object");
  UpdaterSettings s;

  // Must be read before the endpoints, whose scheme check depends on it.
  if (auto it = block.find("dangerousInsecureTransportProtocol"); it != block.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error("invalid type for `dangerousInsecureTransportProtocol`: expected a boolean");
    s.dangerous_insecure_transport_protocol = it->get<bool>();
  }

  // A missing list is no error at this point; make_updater is what refuses settings without
  // endpoints.
  if (auto it = block.find("endpoints"); it != block.end() && !it->is_null()) {
    auto list = parse_string_list(*it, "endpoints");
    if (!list) return list.error();
    for (const auto& text : *list) {
      auto url = host::url::Url::parse(text);
      if (!url) return Error("invalid endpoint URL `" + text + "`: " + url.error().message);
      if (!s.dangerous_insecure_transport_protocol && url->scheme() != "https")
        return Error("The configured updater endpoint must use a secure protocol like `https`.");
      s.endpoints.push_back(std::move(url).value());
    }
  }

  // Only presence and type are checked; the key text is not decoded here.
  auto pk = block.find("pubkey");
  if (pk == block.end() || pk->is_null()) return Error("missing field `pubkey`");
  if (!pk->is_string()) return Error("invalid type for `pubkey`: expected a string");
  s.pubkey = pk->get<std::string>();

  // Parsed whatever the running platform is, so a wrong type in this block is an error on Linux
  // too.
  if (auto it = block.find("windows"); it != block.end() && !it->is_null()) {
    if (!it->is_object()) return Error("invalid type for `windows`: expected an object");
    if (auto m = it->find("installMode"); m != it->end() && !m->is_null()) {
      auto mode = parse_install_mode(*m);
      if (!mode) return mode.error();
      s.install_mode = *mode;
    }
    if (auto a = it->find("installerArgs"); a != it->end() && !a->is_null()) {
      auto list = parse_string_list(*a, "installerArgs");
      if (!list) return list.error();
      s.installer_args = std::move(list).value();
    }
  }
  return s;
}

// Parses without exceptions, so broken JSON comes back as an error like any other.
Result<UpdaterSettings> parse_settings(std::string_view block_json) {
  nlohmann::json block = nlohmann::json::parse(block_json, nullptr, false);
  if (block.is_discarded()) return Error("the updater settings are not valid JSON");
  return parse_settings(block);
}

// Checks everything that can fail before it fills in defaults and builds the configuration.
// `inputs` is taken by value, so the defaults set below do not touch the caller's object.
Result<Updater> make_updater(const nlohmann::json& settings_block, UpdaterInputs inputs) {
  auto settings = parse_settings(settings_block);
  if (!settings) return settings.error();
  if (settings->endpoints.empty()) return Error("Updater does not have any endpoints set.");

  // A caller's function takes precedence over the /proc lookup, and its error is passed on
  // unchanged.
  auto exe = inputs.current_exe ? inputs.current_exe() : running_program();
  if (!exe) return exe.error();
  // A path with nothing below its root ("/" or "") has no parent folder.
  if (exe->empty() || !exe->has_relative_path()) return Error("Failed to determine updater package extract path.");

  // Only unset functions are replaced, so a caller can supply its own launcher or exit and keep
  // the default for the other.
  if (!inputs.launcher)
    inputs.launcher = [](const std::string& program, const std::vector<std::string>& args) {
      (void)start_installer(program, args);  // a failed start is not detected
    };
  // std::exit runs the atexit handlers and destroys static objects, but not the local objects of
  // the calling functions.
  if (!inputs.exit) inputs.exit = [](int code) { std::exit(code); };

  UpdaterConfig config;
  config.settings = std::move(settings).value();
  // The folder that holds the program: "/opt/game/bin" gives "/opt/game".
  config.extract_path = exe->parent_path();
  config.inputs = std::move(inputs);
  return Updater(std::move(config));
}

// Parses the text, then hands over to the overload above, so both forms follow the same rules.
Result<Updater> make_updater(std::string_view settings_block_json, UpdaterInputs inputs) {
  nlohmann::json block = nlohmann::json::parse(settings_block_json, nullptr, false);
  if (block.is_discarded()) return Error("the updater settings are not valid JSON");
  return make_updater(block, std::move(inputs));
}

}  // namespace host::updater
