// Values decided by each build of the game box, written in at configure time.
#pragma once
#include <string_view>

namespace gamebox::settings {

extern const std::string_view portal_url;       // window "main" opens it; path "/pc.php"
extern const std::string_view website;          // maker website: https, no path
extern const std::string_view dev_origin_host;  // local dev origin: http://<host>:8001
extern const std::string_view update_endpoint;  // https, path "/pc/quibex/latest.json"
extern const std::string_view updater_pubkey;   // minisign public key file, Base64 (152 chars)
extern const std::string_view identifier;       // reverse-domain application identifier
extern const std::string_view app_version;      // "1.0.6"

// PEM root certificates that the updater trusts, and nothing else.
std::string_view updater_ca_bundle();

}  // namespace gamebox::settings
