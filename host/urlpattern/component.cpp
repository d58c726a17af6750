// Compiled components and their matchers.
//
// A component is compiled once. Components that are empty, a lone "*" or a
// fixed text are matched directly. Components made of fixed text, ":name"
// segment wildcards and "*" full wildcards (with modifiers, prefixes and
// suffixes) run on a small backtracking machine compiled from the part list.
// It follows the semantics of the regular expression that the standard builds
// for them (lazy segment wildcards, greedy full wildcards and modifiers, an
// iteration that consumes nothing is rejected), keeps its backtrack stack on
// the heap and bounds its work. Only components with custom "(regexp)" groups
// run std::regex.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "host/urlpattern/internal.h"

namespace host::urlpattern::detail {

// The node tree compiled into instructions for a backtracking machine whose
// backtrack stack lives on the heap, so that matching never recurses.
enum class PartOp : std::uint8_t { Literal, Segment, Any, Split, Jump, Save, Mark, Check, Match };
// A default-constructed instruction is a Match, which is how Component::compile ends a program
// with a bare emplace_back.
struct PartInstruction {
  PartOp op = PartOp::Match;
  std::uint32_t x = 0;  // Split: preferred target; Jump: target; Save: slot; Mark/Check: register
  std::uint32_t y = 0;  // Split: the other target
  std::string text;     // Literal
};

// registers tells match_parts how many Mark/Check registers a Machine needs for this code.
struct Component::Program {
  std::vector<PartInstruction> code;
  std::uint32_t registers = 0;
};

// Tree form of a pattern between the part list and the instructions. A Group with capture -1 only
// bundles its body, so Compiler emits no Save around it.
struct Component::Node {
  enum class Kind { Literal, Segment, Any, Group, Repeat };
  Kind kind = Kind::Literal;
  std::string text;            // Literal
  int capture = -1;            // Group: index into the group names, or -1
  int min = 0;                 // Repeat
  int max = 1;                 // Repeat; -1 for no upper bound
  std::vector<Node> body;      // Group, Repeat
};

namespace {

using Node = Component::Node;

Node literal(std::string text) {
  Node n;
  n.kind = Node::Kind::Literal;
  n.text = std::move(text);
  return n;
}
// Everything but a full wildcard becomes Segment. That suffices because compile sends any pattern
// with a Regexp part to std::regex and never builds nodes for it.
Node wildcard(PartType type) {
  Node n;
  n.kind = type == PartType::FullWildcard ? Node::Kind::Any : Node::Kind::Segment;
  return n;
}
Node group(int capture, std::vector<Node> body) {
  Node n;
  n.kind = Node::Kind::Group;
  n.capture = capture;
  n.body = std::move(body);
  return n;
}
Node repeat(std::vector<Node> body, int min, int max) {
  Node n;
  n.kind = Node::Kind::Repeat;
  n.min = min;
  n.max = max;
  n.body = std::move(body);
  return n;
}
// Empty prefixes and suffixes are dropped here, so callers can pass them unchecked.
void push_literal(std::vector<Node>& seq, const std::string& text) {
  if (!text.empty()) seq.push_back(literal(text));
}
// Returns {min, max} iterations, where max -1 means unbounded.
std::pair<int, int> bounds(Modifier m) {
  switch (m) {
    case Modifier::Optional:
      return {0, 1};
    case Modifier::ZeroOrMore:
      return {0, -1};
    case Modifier::OneOrMore:
      return {1, -1};
    case Modifier::None:
      break;
  }
  return {1, 1};
}

// Mirrors the shapes of the standard's generated regular expression.
std::vector<Node> build_nodes(const std::vector<Part>& parts) {
  std::vector<Node> seq;
  // Captures are numbered in the order of the parts that are not fixed text. match_parts reads
  // them back by that index and sizes the slots from names_, so the two orders must agree.
  int capture = 0;
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        push_literal(seq, part.value);
      } else {
        auto [min, max] = bounds(part.modifier);
        seq.push_back(repeat({literal(part.value)}, min, max));
      }
      continue;
    }
    const int cap = capture++;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::None) {
        seq.push_back(group(cap, {wildcard(part.type)}));
      } else if (part.modifier == Modifier::Optional) {
        // The group sits inside the repeat: when the part is skipped its slots stay unset and the
        // capture is nullopt.
        seq.push_back(repeat({group(cap, {wildcard(part.type)})}, 0, 1));
      } else {
        auto [min, max] = bounds(part.modifier);
        // Here the group encloses the repeat, so one capture spans all iterations, and zero
        // iterations of "*" give an empty capture instead of nullopt.
        seq.push_back(group(cap, {repeat({wildcard(part.type)}, min, max)}));
      }
      continue;
    }
    std::vector<Node> outer;
    push_literal(outer, part.prefix);
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      outer.push_back(group(cap, {wildcard(part.type)}));
    } else {
      // Later iterations need the suffix and prefix between two values, and the capture includes
      // those separators. With prefix "/" and modifier "+", the shape is "/" then a group of
      // segment and ("/" segment)*, so "/a/b" captures "a/b".
      std::vector<Node> again;
      push_literal(again, part.suffix);
      push_literal(again, part.prefix);
      again.push_back(wildcard(part.type));
      outer.push_back(group(cap, {wildcard(part.type), repeat(std::move(again), 0, -1)}));
    }
    push_literal(outer, part.suffix);
    if (part.modifier == Modifier::Optional || part.modifier == Modifier::ZeroOrMore) {
      // The outer sequence already covers one or more values, so making it optional as a whole
      // turns that into zero or more. Prefix and suffix are skipped together with the value, which
      // leaves the capture unset.
      seq.push_back(repeat({group(-1, std::move(outer))}, 0, 1));
    } else {
      for (Node& n : outer) seq.push_back(std::move(n));
    }
  }
  return seq;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case folding covers ASCII letters only; other bytes, including those of multi-byte UTF-8
// characters, must be identical.
bool equal_text(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Line terminators end what "." matches: LF, CR, U+2028 and U+2029.
bool line_terminator_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\n' || c == '\r') return true;
  // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. The length test comes first so
  // that a sequence cut off at the end of the input is not read past.
  return static_cast<unsigned char>(c) == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// Flattens the node tree into code in one pass. Targets are indices into code, so forward targets
// are patched once the position is known. The caller must append the final Match.
class Compiler {
 public:
  std::vector<PartInstruction> code;
  std::uint32_t registers = 0;

  void emit_all(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) emit(n);
  }

 private:
  std::uint32_t here() const { return static_cast<std::uint32_t>(code.size()); }
  std::uint32_t add(PartOp op, std::uint32_t x = 0, std::uint32_t y = 0) {
    PartInstruction i;
    i.op = op;
    i.x = x;
    i.y = y;
    code.push_back(std::move(i));
    return here() - 1;
  }

  // One optional iteration; an iteration that consumes nothing fails.
  void emit_optional_iteration(const Node& n, std::uint32_t split) {
    // Each emitted loop gets a register of its own, so a nested loop cannot overwrite the start
    // position of the one around it.
    const std::uint32_t reg = registers++;
    code[split].x = here();
    add(PartOp::Mark, reg);
    emit_all(n.body);
    add(PartOp::Check, reg);
  }

  void emit(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Literal: {
        const std::uint32_t i = add(PartOp::Literal);
        code[i].text = n.text;
        return;
      }
      case Node::Kind::Segment:
        add(PartOp::Segment);
        return;
      case Node::Kind::Any:
        add(PartOp::Any);
        return;
      case Node::Kind::Group:
        // Capture n owns slots 2n and 2n+1 for its begin and end; capture 1 uses slots 2 and 3.
        if (n.capture >= 0) add(PartOp::Save, static_cast<std::uint32_t>(n.capture) * 2);
        emit_all(n.body);
        if (n.capture >= 0) add(PartOp::Save, static_cast<std::uint32_t>(n.capture) * 2 + 1);
        return;
      case Node::Kind::Repeat: {
        // Mandatory iterations are written out inline, ahead of the optional part. A literal with
        // "+" at index 0 becomes: 0 Literal, 1 Split(2, 6), 2 Mark, 3 Literal, 4 Check, 5 Jump 1,
        // with 6 as the exit.
        for (int k = 0; k < n.min; ++k) emit_all(n.body);
        if (n.max >= 0 && n.max <= n.min) return;
        if (n.max >= 0) {
          // At most one more iteration (the shapes built here have max <= 1).
          const std::uint32_t split = add(PartOp::Split);
          emit_optional_iteration(n, split);
          code[split].y = here();
          return;
        }
        const std::uint32_t split = add(PartOp::Split);
        emit_optional_iteration(n, split);
        // Jumping back to the Split pushes a fresh exit branch before every further iteration, so
        // backtracking can give iterations back one at a time, last first.
        add(PartOp::Jump, split);
        code[split].y = here();
        return;
      }
    }
  }
};

// Holds the state of a single match attempt. run does not reset slots, registers or stack, so use
// a new Machine for each input. Captures are views into that input.
class Machine {
 public:
  // Exceeding either limit makes run return false, which the caller cannot tell from an ordinary
  // mismatch.
  static constexpr std::uint64_t kMaxSteps = 4'000'000;
  static constexpr std::size_t kMaxBacktrack = 1 << 18;

  Machine(std::string_view input, bool ignore_case, bool has_delimiter, char delimiter, std::size_t captures,
          std::uint32_t registers)
      : in_(input),
        ignore_case_(ignore_case),
        has_delimiter_(has_delimiter),
        delimiter_(delimiter),
        slots_(captures * 2, kUnset),
        registers_(registers, kUnset) {}

  // Executes from instruction 0 until Match is reached at the end of the input. A failing
  // instruction hands over to backtrack, which rewrites pc and pos to the latest open choice; with
  // none left the match fails.
  bool run(const std::vector<PartInstruction>& code) {
    std::uint32_t pc = 0;
    std::size_t pos = 0;
    std::uint64_t steps = 0;
    for (;;) {
      if (++steps > kMaxSteps || stack_.size() > kMaxBacktrack) return false;
      bool ok = true;
      const PartInstruction& ins = code[pc];
      switch (ins.op) {
        case PartOp::Literal:
          // pos never exceeds the input size, so this subtraction cannot wrap.
          if (in_.size() - pos < ins.text.size() ||
              !equal_text(in_.substr(pos, ins.text.size()), ins.text, ignore_case_)) {
            ok = false;
          } else {
            pos += ins.text.size();
            ++pc;
          }
          break;
        case PartOp::Segment:
          // One or more characters other than the delimiter, shortest first.
          if (!segment_char_at(pos)) {
            ok = false;
          } else {
            pos = next_char(pos);
            // The entry records where the segment ends now; if the rest fails, backtrack extends
            // it by one character from there and resumes at the next instruction.
            stack_.push_back({Entry::Kind::Longer, pc + 1, pos, 0});
            ++pc;
          }
          break;
        case PartOp::Any: {
          // Any characters up to a line terminator, longest first.
          std::size_t end = pos;
          while (end < in_.size() && !line_terminator_at(in_, end)) ++end;
          // Nothing is pushed for an empty run, so a Shorter entry always has pos above aux;
          // backtrack relies on that when it subtracts 1.
          if (end > pos) stack_.push_back({Entry::Kind::Shorter, pc + 1, end, pos});
          pos = end;
          ++pc;
          break;
        }
        case PartOp::Split:
          // The exit is saved and the iteration tried first, which is what makes modifiers greedy.
          stack_.push_back({Entry::Kind::Branch, ins.y, pos, 0});
          pc = ins.x;
          break;
        case PartOp::Jump:
          pc = ins.x;
          break;
        case PartOp::Save:
          // The old value goes on the same stack as the choices, so unwinding to an earlier choice
          // restores the slots as they were when it was made.
          stack_.push_back({Entry::Kind::UndoSlot, ins.x, slots_[ins.x], 0});
          slots_[ins.x] = pos;
          ++pc;
          break;
        case PartOp::Mark:
          // A loop reuses its register in every iteration, so returning to an earlier iteration
          // must bring back that iteration's start.
          stack_.push_back({Entry::Kind::UndoRegister, ins.x, registers_[ins.x], 0});
          registers_[ins.x] = pos;
          ++pc;
          break;
        case PartOp::Check:
          // Without this test a body that can match nothing, such as a repeated full wildcard at
          // the end of the input, would loop until the step limit. Failing here returns to the
          // Split's exit branch.
          if (registers_[ins.x] == pos) {
            ok = false;
          } else {
            ++pc;
          }
          break;
        case PartOp::Match:
          // The whole input must be consumed. Stopping short counts as a failure, and this is what
          // makes lazy segments grow: a lone segment on "abc" first ends at 1, then at 2, then
          // matches at 3.
          if (pos == in_.size()) return true;
          ok = false;
          break;
      }
      if (!ok && !backtrack(pc, pos)) return false;
    }
  }

  // Meaningful only after run returned true. A group that was skipped has unset slots and yields
  // nullopt, unlike one that matched empty text.
  std::optional<std::string_view> capture(std::size_t i) const {
    const std::size_t begin = slots_[i * 2];
    const std::size_t end = slots_[i * 2 + 1];
    if (begin == kUnset || end == kUnset) return std::nullopt;
    return in_.substr(begin, end - begin);
  }

 private:
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

  struct Entry {
    // Branch, Longer and Shorter are choices at which matching can resume; the Undo kinds only
    // restore state while unwinding.
    enum class Kind : std::uint8_t { Branch, Longer, Shorter, UndoSlot, UndoRegister };
    Kind kind;
    std::uint32_t pc;  // resume point, or the slot / register to restore
    std::size_t pos;   // resume position, or the value to restore
    std::size_t aux;   // Shorter: the position it may not go below
  };

  bool segment_char_at(std::size_t pos) const {
    return pos < in_.size() && !(has_delimiter_ && in_[pos] == delimiter_);
  }
  std::size_t next_char(std::size_t pos) const {
    // Steps over a whole UTF-8 character, so a segment never ends between the bytes of one: from
    // the start of a two-byte character it moves by 2.
    ++pos;
    while (pos < in_.size() && is_continuation(in_[pos])) ++pos;
    return pos;
  }

  // Pops entries, undoing saves on the way, until one offers another way to continue. Returns
  // false once the stack is empty.
  bool backtrack(std::uint32_t& pc, std::size_t& pos) {
    while (!stack_.empty()) {
      const Entry e = stack_.back();
      stack_.pop_back();
      switch (e.kind) {
        case Entry::Kind::UndoSlot:
          slots_[e.pc] = e.pos;
          break;
        case Entry::Kind::UndoRegister:
          registers_[e.pc] = e.pos;
          break;
        case Entry::Kind::Branch:
          pc = e.pc;
          pos = e.pos;
          return true;
        case Entry::Kind::Longer:
          // At the delimiter or the end of the input this segment cannot grow, so unwinding goes
          // on to older entries.
          if (!segment_char_at(e.pos)) break;
          pos = next_char(e.pos);
          stack_.push_back({Entry::Kind::Longer, e.pc, pos, 0});
          pc = e.pc;
          return true;
        case Entry::Kind::Shorter: {
          // Gives back one character, stepping over continuation bytes, and keeps the entry while
          // more can be given back. For "abc" taken from position 0, it resumes at 2, then 1, then
          // 0.
          std::size_t p = e.pos - 1;
          while (p > e.aux && is_continuation(in_[p])) --p;
          if (p > e.aux) stack_.push_back({Entry::Kind::Shorter, e.pc, p, e.aux});
          pc = e.pc;
          pos = p;
          return true;
        }
      }
    }
    return false;
  }

  std::string_view in_;
  bool ignore_case_;
  bool has_delimiter_;
  char delimiter_;
  std::vector<std::size_t> slots_;
  std::vector<std::size_t> registers_;
  std::vector<Entry> stack_;
};

}  // namespace

// Parses the pattern, derives the regexp, names and pattern strings from its parts, then picks the
// cheapest matcher that fits. Parse errors are passed on, and regexp errors come back as an Error,
// not an exception.
Result<Component> Component::compile(std::string_view input, EncodingCallback encode, const PatternOptions& options) {
  auto parts_result = parse_pattern_string(input, options, encode);
  if (!parts_result) return parts_result.error();
  const std::vector<Part>& parts = parts_result.value();

  Component c;
  auto [regexp, names] = generate_regexp(parts, options);
  c.regexp_string_ = std::move(regexp);
  c.names_ = std::move(names);
  c.pattern_string_ = generate_pattern_string(parts, options);
  c.ignore_case_ = options.ignore_case;
  c.has_delimiter_ = !options.delimiter.empty();
  // The matcher compares a single byte, so only the first character of the delimiter counts.
  c.delimiter_ = c.has_delimiter_ ? options.delimiter[0] : '\0';
  c.has_regexp_groups_ =
      std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.type == PartType::Regexp; });

  if (parts.empty()) {
    c.kind_ = Kind::Empty;
  } else if (c.has_regexp_groups_) {
    // std::regex gets the translated text, while regexp_string_ and the error messages keep the
    // untranslated form.
    auto translated = translate_script_regexp(c.regexp_string_);
    if (!translated) {
      return Error("invalid regular expression \"" + c.regexp_string_ + "\" in pattern \"" + std::string(input) +
                   "\": " + translated.error().message);
    }
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    try {
      // The std::regex constructor throws on a pattern it cannot compile.
      c.regex_ = std::make_shared<const std::regex>(translated.value(), flags);
    } catch (const std::exception& e) {
      return Error("invalid regular expression \"" + c.regexp_string_ + "\" in pattern \"" + std::string(input) +
                   "\": " + e.what());
    }
    c.kind_ = Kind::Regex;
  } else if (parts.size() == 1 && parts[0].type == PartType::FullWildcard && parts[0].modifier == Modifier::None &&
             parts[0].prefix.empty() && parts[0].suffix.empty()) {
    c.kind_ = Kind::FullWildcard;
  } else if (parts.size() == 1 && parts[0].type == PartType::FixedText && parts[0].modifier == Modifier::None) {
    c.kind_ = Kind::FixedText;
    c.fixed_ = parts[0].value;
  } else {
    c.kind_ = Kind::Parts;
    Compiler compiler;
    compiler.emit_all(build_nodes(parts));
    // Without this terminator run would read past the end of code.
    compiler.code.emplace_back();  // PartOp::Match
    auto program = std::make_shared<Program>();
    program->code = std::move(compiler.code);
    program->registers = compiler.registers;
    c.program_ = std::move(program);
  }
  return c;
}

// groups may be null when only the verdict matters. Otherwise it is cleared first, and the views
// put in it point into input, so they must not outlive its text.
bool Component::match(std::string_view input, std::vector<std::optional<std::string_view>>* groups) const {
  if (groups != nullptr) groups->clear();
  switch (kind_) {
    case Kind::Empty:
      return input.empty();
    case Kind::FixedText:
      return equal_text(input, fixed_, ignore_case_);
    case Kind::FullWildcard:
      // Gives the same answer as the Any instruction, which stops at a line terminator: "a\nb"
      // does not match "*".
      for (std::size_t i = 0; i < input.size(); ++i) {
        if (line_terminator_at(input, i)) return false;
      }
      if (groups != nullptr) groups->push_back(input);
      return true;
    case Kind::Parts:
      return match_parts(input, groups);
    case Kind::Regex:
      return match_regex(input, groups);
  }
  return false;
}

bool Component::match_parts(std::string_view input, std::vector<std::optional<std::string_view>>* groups) const {
  // The mutable state lives in this local Machine, so matching leaves the shared program
  // untouched.
  Machine m(input, ignore_case_, has_delimiter_, delimiter_, names_.size(), program_->registers);
  if (!m.run(program_->code)) return false;
  if (groups != nullptr) {
    for (std::size_t i = 0; i < names_.size(); ++i) groups->push_back(m.capture(i));
  }
  return true;
}

bool Component::match_regex(std::string_view input, std::vector<std::optional<std::string_view>>* groups) const {
  // Longer inputs count as no match and never reach std::regex.
  if (input.size() > kMaxRegexInput) return false;
  try {
    std::match_results<std::string_view::const_iterator> m;
    // regex_search accepts a match anywhere in the input, so matching the whole of it depends on
    // anchors in the expression itself.
    if (!std::regex_search(input.begin(), input.end(), m, *regex_)) return false;
    if (groups != nullptr) {
      // Submatch 0 is the whole match, so the named groups start at 1. A group that took no part
      // yields nullopt, keeping groups aligned with names_.
      for (std::size_t i = 1; i <= names_.size(); ++i) {
        if (i < m.size() && m[i].matched) {
          groups->push_back(input.substr(static_cast<std::size_t>(m[i].first - input.begin()),
                                         static_cast<std::size_t>(m[i].length())));
        } else {
          groups->push_back(std::nullopt);
        }
      }
    }
    return true;
  } catch (const std::exception&) {
    // std::regex can also throw while matching, for instance when it runs out of its complexity or
    // stack budget; this is reported as no match.
    return false;
  }
}

// Tries the compiled pattern on each scheme in turn, so a wildcard protocol counts as special as
// soon as one of them matches.
bool protocol_matches_special_scheme(const Component& protocol) {
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.match(scheme, nullptr)) return true;
  }
  return false;
}

// Looks only at how the pattern text begins: "[", "{[" or an escaped "[". A lone "[" is too short
// and gives false.
bool hostname_pattern_is_ipv6(std::string_view pattern) {
  if (pattern.size() < 2) return false;
  if (pattern[0] == '[') return true;
  if (pattern[0] == '{' && pattern[1] == '[') return true;
  if (pattern[0] == '\\' && pattern[1] == '[') return true;
  return false;
}

}  // namespace host::urlpattern::detail
