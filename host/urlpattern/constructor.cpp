// The constructor-string form ("https://*.example.com/:path*") split into its
// component patterns.
#include <string>
#include <vector>

#include "host/urlpattern/internal.h"

namespace host::urlpattern::detail {

namespace {

// Splits a constructor string into the fields of an Init by walking a lenient token list with a
// state machine. The walk starts without knowing whether there is a protocol: a plain ":" sends it
// back to the component start to read one, while reaching the end first makes the whole input a
// hash, search or pathname. Each state change cuts the finished component out of the original text
// between two token offsets, so pattern syntax is kept as written. Separators inside "{...}" do
// not end a component.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input) : input_(input) {}

  Result<Init> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens) return tokens.error();
    tokens_ = std::move(tokens.value());

    while (index_ < tokens_.size()) {
      // One token is consumed per pass unless change_state() or rewind() sets this to 0, which
      // makes the next pass examine the token they landed on under the new state.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        // No protocol was found, so the input is relative: "#x" gives a hash, "?x" a search and
        // "x/y" a pathname. The rewind puts the component start back under the cursor for the
        // prefix tests.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Everything up to the matching "}" is skipped, so the "/" in "{/x}" cannot start a
      // pathname.
      if (tokens_[index_].type == TokenType::Open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (is_non_special(index_, ':')) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_non_special(index_, ':')) {
            // Must run before change_state(), which moves component_start_ away from the protocol
            // text that this call compiles.
            if (auto s = compute_protocol_matches_special_scheme(); !s) return s.error();
            State next = State::Pathname;
            std::size_t skip = 1;
            if (is_non_special(index_ + 1, '/') && is_non_special(index_ + 2, '/')) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // The authority state only looks ahead: an "@" proves that credentials come first, and a
          // "/", "?" or "#" proves that there are none. Both rewind so that the text is read again
          // in the right state.
          if (is_non_special(index_, '@')) {
            rewind_and_set_state(State::Username);
          } else if (is_non_special(index_, '/') || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_non_special(index_, ':')) {
            change_state(State::Password, 1);
          } else if (is_non_special(index_, '@')) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_non_special(index_, '@')) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // In "[::1]:80" the colons between the brackets belong to the address; only the one at
          // depth 0 starts the port.
          if (is_non_special(index_, '[')) {
            ++ipv6_bracket_depth_;
          } else if (is_non_special(index_, ']')) {
            --ipv6_bracket_depth_;
          } else if (is_non_special(index_, ':') && ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_non_special(index_, '/')) {
            // A skip of 0 keeps the "/" as part of the pathname, whereas "?" and "#" are skipped
            // and not stored.
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_non_special(index_, '/')) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      index_ += increment_;
    }
    // A hostname without a port means the default port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Null marks the states that own no text (Init, Authority, Done), so change_state() stores
  // nothing when leaving them.
  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(State next, std::size_t skip) {
    if (auto* f = field(state_); f != nullptr) *f = make_component_string();
    if (state_ != State::Init && next != State::Done) {
      const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                               state_ == State::Username || state_ == State::Password;
      const bool up_to_port = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_host &&
          (next == State::Port || next == State::Pathname || next == State::Search || next == State::Hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (up_to_port && (next == State::Search || next == State::Hash) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? std::string("/") : std::string();
      }
      if ((up_to_port || state_ == State::Pathname) && next == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set_state(State s) {
    rewind();
    state_ = s;
  }

  // Lookahead past the end yields the End token, whose empty value matches no separator.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  bool is_non_special(std::size_t index, char value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }

  // A "?" after a name, regexp, "}" or "*" is a modifier, as in "/:id?"; after other tokens, as in
  // "/a?b", it starts the search.
  bool is_search_prefix() const {
    if (is_non_special(index_, '?')) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const Token& previous = safe_token(index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }
  bool is_hash_prefix() const { return is_non_special(index_, '#'); }

  // Token offsets are byte offsets into input_, so the slice keeps escapes and braces. It excludes
  // the token under the cursor.
  std::string make_component_string() const {
    const Token& token = tokens_[index_];
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = token.index;
    if (end <= start) return std::string();
    return std::string(input_.substr(start, end - start));
  }

  Status compute_protocol_matches_special_scheme() {
    const std::string protocol = make_component_string();
    auto component = Component::compile(protocol, canonicalize_protocol, default_options());
    if (!component) return component.error();
    if (protocol_matches_special_scheme(component.value())) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

}  // namespace

Result<Init> parse_constructor_string(std::string_view input) { return ConstructorParser(input).run(); }

}  // namespace host::urlpattern::detail
