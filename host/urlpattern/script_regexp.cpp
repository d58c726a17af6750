// Regular expressions in script syntax with the Unicode-sets flag, checked and
// rewritten for std::regex (ECMAScript dialect).
//
// The rewrite keeps every capturing group in its place, so group numbers stay
// the same. Literal characters become "\xHH" escapes (UTF-8 bytes for
// characters beyond ASCII), character classes (with nested classes, "--"
// subtraction and "&&" intersection) are evaluated into explicit byte ranges,
// and named groups become plain groups. Matched text is always ASCII here
// (canonical URL components), so classes are exact for ASCII and treat every
// non-ASCII character alike.
#include <bitset>
#include <map>
#include <string>

#include "host/urlpattern/internal.h"

namespace host::urlpattern::detail {

namespace {

// The set a character class evaluates to, held exactly for the 128 ASCII codes and as one shared
// flag for everything above. Each operation updates both parts, so nested classes and set
// operators can be computed here and only the final result is written out.
struct CharSet {
  std::bitset<128> ascii;
  bool high = false;  // some (for a complement: all) characters beyond ASCII

  void add(char32_t c) {
    if (c < 128) {
      ascii.set(c);
    } else {
      high = true;
    }
  }
  void add_range(char32_t first, char32_t last) {
    // The c < 128 bound keeps the loop short and the bitset index valid for wide ranges: 0x41 to
    // 0x3FF sets 0x41 to 0x7F, and the next line then sets high.
    for (char32_t c = first; c <= last && c < 128; ++c) ascii.set(c);
    if (last >= 128) high = true;
  }
  CharSet complement() const {
    CharSet r;
    r.ascii = ~ascii;
    r.high = !high;
    return r;
  }
  void unite(const CharSet& o) {
    ascii |= o.ascii;
    high = high || o.high;
  }
  void intersect(const CharSet& o) {
    ascii &= o.ascii;
    high = high && o.high;
  }
  void subtract(const CharSet& o) {
    ascii &= ~o.ascii;
    high = high && !o.high;
  }
};

// Takes one of d, D, w, W, s or S. The lower-case set is built first, and the capital form inverts
// its ASCII half at the end.
CharSet class_escape_set(char e) {
  CharSet s;
  switch (e) {
    case 'd':
    case 'D':
      s.add_range('0', '9');
      break;
    case 'w':
    case 'W':
      s.add_range('a', 'z');
      s.add_range('A', 'Z');
      s.add_range('0', '9');
      s.add('_');
      break;
    default:  // s, S
      for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) s.add(static_cast<unsigned char>(c));
      // Script whitespace includes characters beyond ASCII, such as U+00A0, so \s needs high as
      // well. \S needs it too, because other non-ASCII characters are not whitespace; high
      // therefore isn't inverted along with the ASCII bits.
      s.high = true;
      break;
  }
  if (e == 'D' || e == 'W' || e == 'S') {
    s.ascii = ~s.ascii;
    s.high = true;
  }
  return s;
}

// Used by character_escape to decide which characters may follow a backslash and stand for
// themselves; "/" is accepted there separately.
bool is_syntax_character(char c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c): anything that is neither a digit nor a lower-case letter is computed as if
// it were A to F.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char kHex[] = "0123456789abcdef";
// Writes exactly two digits, so 0x0a becomes "\x0a" and a hex letter that follows in the output
// can't be absorbed into the escape.
void append_hex_byte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

// A recursive-descent parser that writes its output while reading: disjunction, alternative, term,
// atom and quantifier consume source at i_ and append to out_. Parsing methods return false on
// failure, and callers pass that straight up, so partial output and an unbalanced depth_ don't
// matter afterwards. An object is good for one run, since the output is moved out.
class Translator {
 public:
  explicit Translator(std::string_view source) : src_(source) {}

  Result<std::string> run() {
    // Must come before parsing, because back references are checked against the group count and
    // names that it collects.
    if (!prescan()) return Error(error_);
    if (!disjunction()) return Error(error_);
    // disjunction consumes "|" itself and alternative otherwise stops only at ")" or the end, so
    // leftover input here means a ")" with no opening parenthesis.
    if (i_ < src_.size()) return Error("unmatched \")\"");
    return std::move(out_);
  }

 private:
  // Limits recursion, and with it stack use, across groups, lookaheads and character classes,
  // which share depth_. The outermost disjunction takes one level, leaving 199 for nesting.
  static constexpr int kMaxDepth = 200;
  // Applies to both numbers of a counted quantifier: {1000} is accepted, {1001} is refused.
  static constexpr unsigned long kMaxCount = 1000;

  // Keeps the first message and returns false, so a caller can write "return fail(...)".
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool at(std::string_view s) const { return src_.substr(i_, s.size()) == s; }
  // Returns NUL past the end. A NUL can also occur in the source, so more() is what tells the two
  // apart.
  char peek(std::size_t ahead = 0) const { return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0'; }
  bool more() const { return i_ < src_.size(); }

  // Counts the capturing groups and records the group names, so that
  // backreferences may point forwards.
  bool prescan() {
    int class_depth = 0;
    int count = 0;
    for (std::size_t k = 0; k < src_.size(); ++k) {
      const char c = src_[k];
      // The escaped character is skipped whole, so "\(" opens no group and "\[" opens no class.
      if (c == '\\') {
        ++k;
        continue;
      }
      if (c == '[') {
        ++class_depth;
        continue;
      }
      if (c == ']' && class_depth > 0) {
        --class_depth;
        continue;
      }
      // A parenthesis inside a class is not a group; the depth counter is needed because classes
      // nest, as in "[[a]\(]".
      if (class_depth > 0 || c != '(') continue;
      if (k + 1 >= src_.size() || src_[k + 1] != '?') {
        ++count;
        continue;
      }
      // "(?<=" and "(?<!" begin lookbehind assertions, not names. Other "(?" forms don't capture
      // and leave the count alone.
      if (k + 2 < src_.size() && src_[k + 2] == '<' && k + 3 < src_.size() && src_[k + 3] != '=' &&
          src_[k + 3] != '!') {
        const std::size_t start = k + 3;
        const std::size_t end = src_.find('>', start);
        if (end == std::string_view::npos) return fail("unterminated group name");
        std::string name(src_.substr(start, end - start));
        if (!valid_group_name(name)) return fail("invalid group name \"" + name + "\"");
        if (names_.count(name) != 0) return fail("duplicate group name \"" + name + "\"");
        // Named and unnamed groups share one numbering by opening parenthesis: in "(a)(?<x>b)" the
        // name x maps to 2, so "\k<x>" is later written as "\2".
        names_[name] = ++count;
      }
    }
    total_groups_ = count;
    return true;
  }

  // Accepts ASCII letters, "_" and "$", plus digits after the first position. Such names hold no
  // brackets or backslashes, so prescan can keep scanning through them without miscounting.
  static bool valid_group_name(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      const char c = name[k];
      const bool ok = is_ascii_letter(c) || c == '_' || c == '$' || (k > 0 && is_digit(c));
      if (!ok) return false;
    }
    return true;
  }

  bool disjunction() {
    if (++depth_ > kMaxDepth) return fail("the expression nests too deeply");
    if (!alternative()) return false;
    while (peek() == '|' && more()) {
      out_ += '|';
      ++i_;
      if (!alternative()) return false;
    }
    --depth_;
    return true;
  }

  // May consume nothing: an empty alternative, as in "a|" or "()", is valid and adds no output.
  bool alternative() {
    while (more() && peek() != '|' && peek() != ')') {
      if (!term()) return false;
    }
    return true;
  }

  bool is_quantifier_start() const {
    const char c = peek();
    return more() && (c == '*' || c == '+' || c == '?' || c == '{');
  }
  // Called after assertions and after a complete quantifier, neither of which may be repeated; it
  // rejects "^*" and "a**".
  bool no_quantifier() {
    if (is_quantifier_start()) return fail("nothing to repeat");
    return true;
  }

  // Assertions are handled here and return without reaching quantifier(); everything else is an
  // atom with an optional quantifier.
  bool term() {
    const char c = peek();
    if (c == '^' || c == '$') {
      out_ += c;
      ++i_;
      return no_quantifier();
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += '\\';
      out_ += peek(1);
      i_ += 2;
      return no_quantifier();
    }
    if (at("(?=") || at("(?!")) {
      out_ += src_.substr(i_, 3);
      i_ += 3;
      if (!disjunction()) return false;
      if (peek() != ')' || !more()) return fail("unterminated group");
      out_ += ')';
      ++i_;
      return no_quantifier();
    }
    // Must precede atom(), which takes any remaining "(?<" to be the start of a group name.
    if (at("(?<=") || at("(?<!")) return fail("lookbehind assertions are not supported");
    if (!atom()) return false;
    return quantifier();
  }

  // Expects the opening to be already consumed and written; parses the contents and closes the
  // group in both source and output.
  bool group_body() {
    if (!disjunction()) return false;
    if (peek() != ')' || !more()) return fail("unterminated group");
    out_ += ')';
    ++i_;
    return true;
  }

  bool atom() {
    const char c = peek();
    switch (c) {
      case '.':
        // Spelled out as a class so that the dot excludes exactly line feed and carriage return.
        out_ += "[^\\x0a\\x0d]";
        ++i_;
        return true;
      case '(':
        if (at("(?:")) {
          out_ += "(?:";
          i_ += 3;
          return group_body();
        }
        if (at("(?<")) {
          const std::size_t end = src_.find('>', i_ + 3);
          if (end == std::string_view::npos) return fail("unterminated group name");
          // Skips the name, which prescan has validated and recorded. A plain "(" still captures,
          // so the group keeps its number.
          i_ = end + 1;
          out_ += '(';
          return group_body();
        }
        if (at("(?")) return fail("unsupported or invalid group \"" + std::string(src_.substr(i_, 3)) + "\"");
        out_ += '(';
        ++i_;
        return group_body();
      case '[': {
        CharSet set;
        if (!character_class(set)) return false;
        emit_set(set);
        return true;
      }
      case '\\':
        return atom_escape();
      case '*':
      case '+':
      case '?':
        return fail("nothing to repeat");
      case '{':
      case '}':
      case ']':
        return fail(std::string("lone \"") + c + "\"");
      default:
        emit_byte(static_cast<unsigned char>(c));
        ++i_;
        return true;
    }
  }

  bool read_number(unsigned long& value) {
    if (!is_digit(peek()) || !more()) return false;
    value = 0;
    while (more() && is_digit(peek())) {
      value = value * 10 + static_cast<unsigned long>(peek() - '0');
      // Clamping prevents overflow on long digit runs: the largest intermediate value is
      // 1000000009, which fits in 32 bits. The clamped value is still far above kMaxCount, so the
      // count is refused, not wrapped to a small one.
      if (value > 100000000UL) value = 100000000UL;
      ++i_;
    }
    return true;
  }

  // Handles an optional quantifier after an atom. Counts are written in normalised form: "{3}" and
  // "{3,3}" both give "{3}", "{2,}" stays open and "{2,5}" keeps both numbers. "{,5}" fails
  // because the first number is required.
  bool quantifier() {
    if (!more()) return true;
    const char c = peek();
    if (c == '*' || c == '+' || c == '?') {
      out_ += c;
      ++i_;
    } else if (c == '{') {
      ++i_;
      unsigned long min = 0;
      unsigned long max = 0;
      bool bounded = true;
      if (!read_number(min)) return fail("incomplete quantifier");
      max = min;
      if (peek() == ',' && more()) {
        ++i_;
        if (peek() == '}') {
          bounded = false;
        } else if (!read_number(max)) {
          return fail("incomplete quantifier");
        }
      }
      if (peek() != '}' || !more()) return fail("incomplete quantifier");
      ++i_;
      if (bounded && max < min) return fail("numbers out of order in a quantifier");
      if (min > kMaxCount || (bounded && max > kMaxCount)) return fail("repetition count too large");
      out_ += '{' + std::to_string(min);
      if (!bounded) {
        out_ += ',';
      } else if (max != min) {
        out_ += ',' + std::to_string(max);
      }
      out_ += '}';
    } else {
      return true;
    }
    if (peek() == '?' && more()) {
      out_ += '?';
      ++i_;
    }
    return no_quantifier();
  }

  // Reads a character escape after "\"; `e` is the character after the
  // backslash, already consumed.
  bool character_escape(char e, char32_t& cp) {
    switch (e) {
      case 'f':
        cp = 0x0C;
        return true;
      case 'n':
        cp = 0x0A;
        return true;
      case 'r':
        cp = 0x0D;
        return true;
      case 't':
        cp = 0x09;
        return true;
      case 'v':
        cp = 0x0B;
        return true;
      case 'c':
        if (!is_ascii_letter(peek()) || !more()) return fail("invalid control escape");
        // The remainder maps both letter cases to the same control code: "J" is 74 and "j" is 106,
        // and each gives 10, a line feed.
        cp = static_cast<char32_t>(peek() % 32);
        ++i_;
        return true;
      case '0':
        // Refuses forms such as "\01", which would otherwise look like an octal escape.
        if (is_digit(peek()) && more()) return fail("invalid escape \"\\0\" followed by a digit");
        cp = 0;
        return true;
      case 'x':
        if (!is_hex(peek()) || !is_hex(peek(1)) || i_ + 1 >= src_.size()) return fail("invalid \"\\x\" escape");
        cp = hex_value(peek()) * 16 + hex_value(peek(1));
        i_ += 2;
        return true;
      case 'u':
        return unicode_escape(cp);
      default:
        // Only characters with a syntactic meaning may be escaped as themselves, so "\a" is an
        // error. Extra punctuation allowed inside classes is dealt with by class_operand before it
        // calls this method.
        if (is_syntax_character(e) || e == '/') {
          cp = static_cast<unsigned char>(e);
          return true;
        }
        return fail(std::string("invalid escape \"\\") + e + "\"");
    }
  }

  // Advances i_ only on success; on failure v may hold a partial value and must not be used.
  bool read_hex4(char32_t& v) {
    if (i_ + 4 > src_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (!is_hex(src_[i_ + static_cast<std::size_t>(k)])) return false;
      v = v * 16 + hex_value(src_[i_ + static_cast<std::size_t>(k)]);
    }
    i_ += 4;
    return true;
  }

  bool unicode_escape(char32_t& cp) {
    if (peek() == '{' && more()) {
      ++i_;
      char32_t v = 0;
      bool any = false;
      while (more() && is_hex(peek())) {
        v = v * 16 + hex_value(peek());
        // Checked after each digit, so v never exceeds 0x10FFFF before the next multiplication and
        // can't overflow, however many digits there are.
        if (v > 0x10FFFF) return fail("invalid \"\\u{...}\" escape");
        any = true;
        ++i_;
      }
      if (!any || peek() != '}' || !more()) return fail("invalid \"\\u{...}\" escape");
      ++i_;
      cp = v;
      return true;
    }
    char32_t v = 0;
    if (!read_hex4(v)) return fail("invalid \"\\u\" escape");
    if (v >= 0xD800 && v <= 0xDBFF && at("\\u")) {
      const std::size_t save = i_;
      i_ += 2;
      char32_t low = 0;
      if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        return true;
      }
      // The second escape was no low surrogate, so it is put back and read again as a character of
      // its own.
      i_ = save;
    }
    // A surrogate without its partner has no UTF-8 encoding, so U+FFFD takes its place.
    cp = (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v;
    return true;
  }

  bool atom_escape() {
    ++i_;  // the backslash
    if (!more()) return fail("\"\\\" at the end of the expression");
    const char e = peek();
    ++i_;
    switch (e) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
        emit_set(class_escape_set(e));
        return true;
      case 'p':
      case 'P':
        return fail("Unicode property escapes are not supported");
      case 'k': {
        if (peek() != '<' || !more()) return fail("invalid named reference");
        const std::size_t end = src_.find('>', i_);
        if (end == std::string_view::npos) return fail("invalid named reference");
        const std::string name(src_.substr(i_ + 1, end - i_ - 1));
        auto it = names_.find(name);
        if (it == names_.end()) return fail("reference to an unknown group \"" + name + "\"");
        i_ = end + 1;
        out_ += "\\" + std::to_string(it->second);
        return true;
      }
      default:
        break;
    }
    if (e >= '1' && e <= '9') {
      // Steps back so that read_number sees the first digit. All digits are taken together: "\12"
      // needs twelve groups and is never read as "\1" followed by "2".
      --i_;
      unsigned long n = 0;
      read_number(n);
      if (n > static_cast<unsigned long>(total_groups_)) return fail("reference to a group that does not exist");
      out_ += "\\" + std::to_string(n);
      return true;
    }
    char32_t cp = 0;
    if (!character_escape(e, cp)) return false;
    emit_code_point(cp);
    return true;
  }

  // ---- classes (Unicode-sets syntax) ----

  bool character_class(CharSet& result) {
    if (++depth_ > kMaxDepth) return fail("the expression nests too deeply");
    ++i_;  // "["
    bool negate = false;
    if (peek() == '^' && more()) {
      negate = true;
      ++i_;
    }
    CharSet set;
    if (!class_contents(set)) return false;
    if (peek() != ']' || !more()) return fail("unterminated character class");
    ++i_;
    // Negation applies to the finished set, after unions and set operators: "[^\w--\d]" is the
    // complement of "\w" without the digits.
    result = negate ? set.complement() : set;
    --depth_;
    return true;
  }

  bool class_contents(CharSet& result) {
    // "[]" yields the empty set, which matches nothing, and "[^]" its complement, which matches
    // everything.
    if (peek() == ']' && more()) return true;
    CharSet operand;
    bool single = false;
    char32_t ch = 0;
    if (!class_operand(operand, single, ch)) return false;
    // The first operator fixes the kind for this level, and operands are applied left to right:
    // "[\w--\d--_]" leaves just the letters. A range is no operand, so it needs its own brackets,
    // as in "[[a-z]&&[aeiou]]".
    if (at("&&") || at("--")) {
      const std::string op(src_.substr(i_, 2));
      result = operand;
      while (at(op)) {
        i_ += 2;
        if (op == "&&" && peek() == '&') return fail("invalid class set operation");
        CharSet next;
        bool next_single = false;
        char32_t next_ch = 0;
        if (!class_operand(next, next_single, next_ch)) return false;
        if (op == "&&") {
          result.intersect(next);
        } else {
          result.subtract(next);
        }
      }
      if (peek() != ']') return fail("a character class may use only one kind of set operation");
      return true;
    }
    // Plain union. At the top of each round, operand, single and ch describe an operand that has
    // been read but not yet added, since a following "-" may turn it into the start of a range.
    for (;;) {
      // Only a single character can start a range, and "--" is left for the operator check below.
      // After "\d" or a nested class, a "-" is read as an operand and rejected as unescaped.
      if (single && peek() == '-' && peek(1) != '-' && more()) {
        ++i_;
        CharSet upper;
        bool upper_single = false;
        char32_t last = 0;
        if (!class_operand(upper, upper_single, last)) return false;
        if (!upper_single) return fail("invalid character class range");
        if (last < ch) return fail("range out of order in character class");
        CharSet range;
        range.add_range(ch, last);
        result.unite(range);
      } else {
        result.unite(operand);
      }
      if (!more() || peek() == ']') return true;
      if (at("&&") || at("--")) return fail("a character class may use only one kind of set operation");
      if (!class_operand(operand, single, ch)) return false;
    }
  }

  // Reads one operand: a nested class, a class escape or one character. single is true, and ch
  // meaningful, only in the last case; class_contents relies on this for ranges.
  bool class_operand(CharSet& set, bool& single, char32_t& ch) {
    set = CharSet();
    single = false;
    if (!more()) return fail("unterminated character class");
    const char c = peek();
    if (c == '[') return character_class(set);
    if (c == '\\') {
      ++i_;
      if (!more()) return fail("unterminated character class");
      const char e = peek();
      ++i_;
      switch (e) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 's':
        case 'S':
          set = class_escape_set(e);
          return true;
        case 'p':
        case 'P':
          return fail("Unicode property escapes are not supported");
        case 'q':
          return fail("string literals in character classes are not supported");
        // Inside a class "\b" is a backspace; outside, term() treats it as a word boundary.
        case 'b':
          ch = 0x08;
          break;
        case '&':
        case '-':
        case '!':
        case '#':
        case '%':
        case ',':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '@':
        case '`':
        case '~':
          ch = static_cast<unsigned char>(e);
          break;
        default:
          if (!character_escape(e, ch)) return false;
          break;
      }
      single = true;
      set.add(ch);
      return true;
    }
    switch (c) {
      case '(':
      case ')':
      case ']':
      case '{':
      case '}':
      case '/':
      case '-':
      case '|':
        return fail(std::string("\"") + c + "\" must be escaped in a character class");
      default:
        break;
    }
    static constexpr std::string_view kDoubled = "&!#$%*+,.:;<=>?@^`~";
    // Doubled punctuation is reserved in this syntax, so "[!!]" fails while "[!]" is fine. "-"
    // isn't listed because an unescaped one has already been refused above.
    if (kDoubled.find(c) != std::string_view::npos && peek(1) == c && i_ + 1 < src_.size()) {
      return fail(std::string("reserved double punctuator \"") + c + c + "\" in a character class");
    }
    ++i_;
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a huge
    // code point where char is signed.
    ch = static_cast<unsigned char>(c);
    single = true;
    set.add(ch);
    return true;
  }

  // ---- output ----

  void emit_byte(unsigned char b) {
    if (is_ascii_letter(static_cast<char>(b))) {
      out_.push_back(static_cast<char>(b));
    } else {
      append_hex_byte(out_, b);
    }
  }

  void emit_code_point(char32_t cp) {
    if (cp < 0x80) {
      emit_byte(static_cast<unsigned char>(cp));
      return;
    }
    std::string bytes;
    append_utf8(bytes, cp);
    out_ += "(?:";
    for (char b : bytes) append_hex_byte(out_, static_cast<unsigned char>(b));
    out_ += ')';
  }

  void emit_set(const CharSet& set) {
    if (set.ascii.none() && !set.high) {
      // The negation of all byte values matches nothing, which expresses an empty set without
      // writing an empty bracket pair.
      out_ += "[^\\x00-\\x7f\\x80-\\xff]";
      return;
    }
    out_ += '[';
    for (unsigned c = 0; c < 128;) {
      if (!set.ascii.test(c)) {
        ++c;
        continue;
      }
      // Extends to the end of the run of set bits, so "\d" is written "[\x30-\x39]" and an
      // isolated character as one escape.
      unsigned last = c;
      while (last + 1 < 128 && set.ascii.test(last + 1)) ++last;
      append_hex_byte(out_, static_cast<unsigned char>(c));
      if (last > c) {
        out_ += '-';
        append_hex_byte(out_, static_cast<unsigned char>(last));
      }
      c = last + 1;
    }
    if (set.high) out_ += "\\x80-\\xff";
    out_ += ']';
  }

  // A view, not a copy: the source text must outlive the translator.
  std::string_view src_;
  // Read position; it stays at or below src_.size(), which the substr call in at() requires.
  std::size_t i_ = 0;
  std::string out_;
  std::string error_;
  int depth_ = 0;
  int total_groups_ = 0;
  std::map<std::string, int> names_;
};

}  // namespace

// The temporary translator lives until the call ends, and the result owns its string, so nothing
// returned refers back to source.
Result<std::string> translate_script_regexp(std::string_view source) { return Translator(source).run(); }

}  // namespace host::urlpattern::detail
