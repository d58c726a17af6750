// The window options reader, both forms: JSON text (which also refuses a key
// written twice in one object) and an already parsed JSON value.
//
// Input: JSON text. Checks: the text form accepts exactly what parses, has no
// repeated key at any depth and what the value form accepts, with the same
// options.
#include <set>
#include <string>
#include <vector>

#include "config/window_options_reader.h"
#include "fuzz_support.h"

namespace {

using nlohmann::json;

// Whether some object repeats a key, by a SAX pass over the text.
struct RepeatScan : nlohmann::json_sax<json> {
  std::vector<std::set<std::string>> objects;
  bool repeat = false;
  bool syntax_error = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    objects.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!objects.back().insert(k).second) repeat = true;
    return true;
  }
  bool end_object() override {
    objects.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    syntax_error = true;
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_support::as_text(data, size);
  const auto from_text = gamebox::config::read_window_options_text(text);

  RepeatScan scan;
  const bool well_formed = json::sax_parse(text.begin(), text.end(), &scan) && !scan.syntax_error;
  if (!well_formed) {
    FUZZ_CHECK(!from_text.ok(), "text", text);
    return 0;
  }
  const json value = json::parse(text.begin(), text.end());
  const auto from_value = gamebox::config::read_window_options(value);
  const bool expect_ok = from_value.ok() && !scan.repeat;
  FUZZ_CHECK(from_text.ok() == expect_ok, "text", text, "text form",
             from_text.ok() ? "accepted" : from_text.error().message, "value form",
             from_value.ok() ? "accepted" : from_value.error().message, "repeated key", scan.repeat ? "yes" : "no");
  if (from_text.ok()) FUZZ_CHECK(*from_text == *from_value, "text", text);
  if (!from_value.ok()) FUZZ_CHECK(!from_value.error().message.empty(), "text", text);
  return 0;
}
