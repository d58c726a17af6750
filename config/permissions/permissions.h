// The game box's permission manifests and its resolved permission table.
#pragma once

#include <string_view>
#include <vector>

#include "host/acl/acl.h"
#include "host/base/result.h"

namespace gamebox::config {

// The fifteen permission manifests of the host's services and the added
// services, keyed by manifest key.
host::acl::ManifestTable build_manifest_table();

// The grant for the program's pages: local pages and the remote patterns
// "https://*", "http://*", the local dev origin ("http://<dev host>:8001") and
// the maker website, in every window and webview.
host::acl::Grant page_grant(std::string_view dev_origin_host, std::string_view website);

// The grant of the updater's commands to local pages in window "main".
host::acl::Grant updater_grant();

// The resolved permission table: the page grant and the updater grant resolved
// against `manifests`. `guard_app_commands` is false.
host::Result<host::acl::ResolvedTable> build_resolved_table(const host::acl::ManifestTable& manifests,
                                                            std::string_view dev_origin_host,
                                                            std::string_view website);
// The same, against a freshly built manifest table.
host::Result<host::acl::ResolvedTable> build_resolved_table(std::string_view dev_origin_host,
                                                            std::string_view website);

}  // namespace gamebox::config
