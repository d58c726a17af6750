// The permission authority: admits or refuses the commands that pages send.
#include <array>
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"

namespace host::acl {
namespace {

// An empty list matches no label, so an entry without webview globs depends wholly on its window
// globs, and the reverse.
bool any_glob_matches(const std::vector<CompiledGlob>& globs, std::string_view label) {
  for (const CompiledGlob& g : globs) {
    if (g.glob.matches(label)) return true;
  }
  return false;
}

// Remembers, for one call, which remote pattern texts matched the page URL, so
// that a list holding the same pattern twice tests the URL once.
class PatternMemo {
 public:
  // Compares pattern texts rather than addresses, because entries of different grants hold their
  // own copies of the same text.
  bool test(const ExecutionContext& context, const url::Url& page) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (*slots_[i].text == context.pattern_text) return slots_[i].matched;
    }
    // A context without a compiled pattern matches no page.
    const bool matched = context.pattern && context.pattern->test(page);
    // Once all eight slots are taken, further patterns are tested afresh each time; the answer is
    // the same, only slower to get.
    if (used_ < slots_.size()) slots_[used_++] = Slot{&context.pattern_text, matched};
    return matched;
  }

 private:
  struct Slot {
    const std::string* text;
    bool matched;
  };
  std::array<Slot, 8> slots_{};
  std::size_t used_ = 0;
};

}  // namespace

Authority::Authority(ManifestTable manifests, ResolvedTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {}

std::vector<const PermissionEntry*> Authority::admit_command(std::string_view key, std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const PageOrigin& origin) const {
  std::vector<const PermissionEntry*> admitted;
  // The presence of the key is enough to refuse: the contexts and globs of denied entries are not
  // consulted, and the allowed entries are never reached.
  if (!table_.denied_commands.empty() && table_.denied_commands.find(key) != table_.denied_commands.end()) {
    return admitted;
  }
  const auto it = table_.allowed_commands.find(key);
  if (it == table_.allowed_commands.end()) return admitted;

  PatternMemo memo;
  for (const PermissionEntry& entry : it->second) {
    // Labels first: they are cheap, and a remote pattern test is not.
    if (!any_glob_matches(entry.webview_globs, webview_label) && !any_glob_matches(entry.window_globs, window_label)) {
      continue;
    }
    const ExecutionContext& context = entry.context;
    bool matches = false;
    if (context.local) {
      // Local entries serve only local pages and remote entries only remote ones; a remote page
      // without a URL matches nothing.
      matches = origin.local;
    } else if (!origin.local && origin.url) {
      matches = memo.test(context, *origin.url);
    }
    if (matches) {
      if (admitted.empty()) admitted.reserve(it->second.size());
      // The pointers lead into table_, so they must not outlive this Authority.
      admitted.push_back(&entry);
    }
  }
  return admitted;
}

const ScopeRecord* Authority::global_scope(std::string_view service) const {
  const auto it = table_.global_scope.find(service);
  return it == table_.global_scope.end() ? nullptr : &it->second;
}

const ScopeRecord* Authority::command_scope(std::uint64_t scope_id) const {
  const auto it = table_.command_scopes.find(scope_id);
  return it == table_.command_scopes.end() ? nullptr : &it->second;
}

}  // namespace host::acl
