// Decoding of the update manifest.
#include <set>

#include "host/updater/manifest_internal.h"
#include "host/updater/updater.h"

namespace host::updater {

namespace {

using json = nlohmann::json;

// Finds keys given twice in the objects whose keys carry meaning: the
// manifest itself, "platforms" and each platform entry. The DOM parser keeps
// the last of two equal keys without a word, so this runs over the text.
class DuplicateKeyScan {
 public:
  // Every role but Other has meaning here. Other turns the duplicate test off, and Array marks a
  // list so that objects inside it fall to Other.
  enum class Role { Top, Platforms, Entry, Other, Array };

  // Stays empty while the scan succeeds; decode_manifest_json reads it to choose between this text
  // and its general message.
  std::string error;

  // Plain values hold no keys, so these callbacks only return true, which tells the parser to go
  // on.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }

  // The role follows from the parent frame alone. In {"platforms":{"linux":{"url":"x"}}} the outer
  // object is Top, the one under "platforms" is Platforms and the one under "linux" is Entry. An
  // object inside an Entry, in an array or under another top-level key is Other, so a "platforms"
  // key deeper down has no special meaning.
  bool start_object(std::size_t) {
    Role role = Role::Other;
    if (frames_.empty()) {
      role = Role::Top;
    } else {
      const Frame& parent = frames_.back();
      if (parent.role == Role::Top && parent.last_key == "platforms") role = Role::Platforms;
      else if (parent.role == Role::Platforms) role = Role::Entry;
    }
    // For an Entry this is the platform name, which key() puts into its error message.
    std::string owner = frames_.empty() ? std::string() : frames_.back().last_key;
    frames_.push_back(Frame{role, {}, {}, std::move(owner)});
    return true;
  }

  bool key(json::string_t& k) {
    Frame& f = frames_.back();
    // Set before the early return and the duplicate test, because start_object reads it to tell
    // under which key the next object stands.
    f.last_key = k;
    if (f.role == Role::Other) return true;
    // "name" is another spelling of "version": both count as one field.
    const std::string field = (f.role == Role::Top && k == "name") ? "version" : k;
    // A set insert fails when the field is already there. With {"name":"1.0.0","version":"1.0.0"}
    // both keys become "version", so the second one is reported as a duplicate, even though the
    // values agree.
    if (!f.keys.insert(field).second) {
      if (f.role == Role::Top) error = "duplicate field `" + field + "`";
      else if (f.role == Role::Platforms) error = "duplicate platform `" + field + "` in `platforms`";
      else error = "duplicate field `" + field + "` in platform `" + f.owner + "`";
      // False stops the parser, and sax_parse then returns false with the error already set.
      return false;
    }
    return true;
  }

  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    // Arrays need a frame too: without one, objects in a list directly under "platforms" would see
    // the Top frame as their parent and be taken for the platforms object.
    frames_.push_back(Frame{Role::Array, {}, {}, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  // Called on a syntax error; a duplicate found earlier has already ended the parse, so this does
  // not overwrite its message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  struct Frame {
    Role role;
    std::set<std::string> keys;
    std::string last_key;
    std::string owner;  // the key under which this object stands
  };
  std::vector<Frame> frames_;
};

// Has three outcomes: an error for a value of the wrong type, an empty optional for a missing or
// null field, and the text. Callers decide whether an empty optional is an error.
Result<std::optional<std::string>> optional_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(std::string("invalid type for `") + key + "`: expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// `where` is appended to the field name in the message; it is empty for the single-platform form.
Result<host::url::Url> parse_url(const std::string& text, const std::string& where) {
  auto url = host::url::Url::parse(text);
  if (!url) return Error("invalid value for `url`" + where + ": " + url.error().message);
  return std::move(url).value();
}

// Both fields are required and null counts as missing. The URL is parsed last, so a missing
// signature is reported before a malformed URL.
Result<PlatformEntry> decode_entry(const std::string& platform, const json& value) {
  const std::string where = " of platform `" + platform + "`";
  if (!value.is_object()) return Error("invalid type for platform `" + platform + "`: expected an object");
  auto url = optional_string(value, "url");
  if (!url) return Error(url.error().message + where);
  if (!*url) return Error("missing field `url`" + where);
  auto sig = optional_string(value, "signature");
  if (!sig) return Error(sig.error().message + where);
  if (!*sig) return Error("missing field `signature`" + where);
  auto parsed = parse_url(**url, where);
  if (!parsed) return parsed.error();
  return PlatformEntry{std::move(parsed).value(), std::move(**sig)};
}

// Reads exactly n ASCII digits, with no sign or space. `out` is written only on success. Callers
// ask for at most four digits, so the int cannot overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// A position past the end gives false, so the callers need no length check of their own.
bool expect(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

// The month must already be within 1 to 12, as it indexes the table. February has 29 days in 2024
// and 2000, but 28 in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The date and time have fixed columns up to 19, then come an optional fraction and a required
// offset. For "2024-02-29T12:00:00.5+02:00" the fraction moves pos from 19 to 21, the offset moves
// it to 27, and that is the length of the text.
Status check_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 0, 4, year)) return Error("the year must be four digits");
  if (!expect(s, 4, '-')) return Error("expected \"-\" after the year");
  if (!digits(s, 5, 2, month)) return Error("the month must be two digits");
  if (month < 1 || month > 12) return Error("the month is out of range");
  if (!expect(s, 7, '-')) return Error("expected \"-\" after the month");
  if (!digits(s, 8, 2, day)) return Error("the day must be two digits");
  // Runs after the month's range check, which days_in_month relies on.
  if (day < 1 || day > days_in_month(year, month)) return Error("the day is out of range");
  if (!expect(s, 10, 'T') && !expect(s, 10, 't')) return Error("expected \"T\" between the date and the time");
  if (!digits(s, 11, 2, hour)) return Error("the hour must be two digits");
  if (hour > 23) return Error("the hour is out of range");
  if (!expect(s, 13, ':')) return Error("expected \":\" after the hour");
  if (!digits(s, 14, 2, minute)) return Error("the minute must be two digits");
  if (minute > 59) return Error("the minute is out of range");
  if (!expect(s, 16, ':')) return Error("expected \":\" after the minute");
  if (!digits(s, 17, 2, second)) return Error("the second must be two digits");
  // 60 is accepted for a leap second, whatever the minute, hour or date.
  if (second > 60) return Error("the second is out of range");
  std::size_t pos = 19;
  if (expect(s, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return Error("expected digits after the decimal point");
  }
  if (expect(s, pos, 'Z') || expect(s, pos, 'z')) {
    ++pos;
  } else if (expect(s, pos, '+') || expect(s, pos, '-')) {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh)) return Error("the offset hour must be two digits");
    if (oh > 23) return Error("the offset hour is out of range");
    if (!expect(s, pos + 3, ':')) return Error("expected \":\" in the offset");
    if (!digits(s, pos + 4, 2, om)) return Error("the offset minute must be two digits");
    if (om > 59) return Error("the offset minute is out of range");
    // The sign, two digits, the colon and two digits make six characters.
    pos += 6;
  } else {
    return Error("expected an offset (\"Z\" or \"+hh:mm\")");
  }
  if (pos != s.size()) return Error("unexpected text after the date and time");
  return {};
}

namespace detail {

// The duplicate scan comes first because `doc` can no longer show a repeated key. After that the
// first error found ends the decoding, and no partial manifest is returned.
Result<Manifest> decode_manifest_json(std::string_view body, const nlohmann::json& doc) {
  DuplicateKeyScan scan;
  // sax_parse fails for bad syntax as well as for a callback that returned false.
  if (!json::sax_parse(body, &scan)) return Error(scan.error.empty() ? "the manifest is not valid JSON" : scan.error);

  if (!doc.is_object()) return Error("invalid type: expected the update manifest to be a JSON object");
  auto version_it = doc.find("version");
  // "name" is consulted only when "version" is absent; a null "version" is reported as missing.
  if (version_it == doc.end()) version_it = doc.find("name");
  if (version_it == doc.end() || version_it->is_null()) return Error("missing field `version`");
  if (!version_it->is_string()) return Error("invalid type for `version`: expected a string");
  // A view into the string held by `doc`, so nothing is copied. All leading "v" characters go:
  // "v1.2.3" and "vv1.2.3" both become "1.2.3".
  std::string_view version_text = version_it->get_ref<const std::string&>();
  while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
  auto version = host::semver::Version::parse(version_text);
  if (!version) return version.error();

  // The last member takes a copy of the whole document, since `doc` is a const reference.
  Manifest m{std::move(version).value(), {}, {}, {}, {}, doc};

  auto notes = optional_string(doc, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(notes).value();

  auto date = optional_string(doc, "pub_date");
  if (!date) return date.error();
  if (*date) {
    // The date is only checked here; the manifest keeps it as the text that was sent.
    Status ok = check_rfc3339(**date);
    if (!ok) return Error("invalid value for `pub_date`: " + ok.error().message);
    m.pub_date = std::move(date).value();
  }

  // A null "platforms" counts as absent and leads to the single form below. When the object is
  // there, "url" and "signature" at the top level are not read.
  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return Error("invalid type for `platforms`: expected an object");
    std::vector<std::pair<std::string, PlatformEntry>> entries;
    for (const auto& [key, value] : it->items()) {
      // One bad entry fails the whole manifest, even if it belongs to a platform other than the
      // running one.
      auto entry = decode_entry(key, value);
      if (!entry) return entry.error();
      entries.emplace_back(key, std::move(entry).value());
    }
    m.platforms = std::move(entries);
  } else {
    // Without "platforms" the manifest describes one package, so both fields are required at the
    // top level.
    auto url = optional_string(doc, "url");
    if (!url) return url.error();
    if (!*url) return Error("the `url` field was not set on the updater response");
    auto sig = optional_string(doc, "signature");
    if (!sig) return sig.error();
    if (!*sig) return Error("the `signature` field was not set on the updater response");
    auto parsed = parse_url(**url, "");
    if (!parsed) return parsed.error();
    m.single = PlatformEntry{std::move(parsed).value(), std::move(**sig)};
  }
  return m;
}

}  // namespace detail

// With exceptions turned off, a syntax error gives a discarded value instead of a throw. The raw
// text is passed on with the document for the duplicate scan.
Result<Manifest> decode_manifest(std::string_view body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return Error("the update manifest is not valid JSON");
  return detail::decode_manifest_json(body, doc);
}

}  // namespace host::updater
