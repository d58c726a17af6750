// URL parsing throughput over every input of the public URL conformance data
// (urltestdata.json). Linked with benchmark_main.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/url/url.h"

#ifndef GAMEBOX_CONFORMANCE_DIR
#error "GAMEBOX_CONFORMANCE_DIR must name the folder of urltestdata.json"
#endif

namespace {

// One entry of the test data. An absent base means that the input is parsed on its own.
struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Loads the file once and keeps it for the whole run. A missing file or broken JSON does not throw
// but ends as an empty list, which the benchmarks check for and report.
const std::vector<Case>& cases() {
  static const std::vector<Case> loaded = [] {
    std::vector<Case> out;
    std::ifstream file(std::string(GAMEBOX_CONFORMANCE_DIR) + "/urltestdata.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // With exceptions off, unreadable text gives a discarded value, which is not an array and so
    // takes the early return.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return out;
    for (const auto& c : json) {
      // The published data mixes plain strings, used as comments, with the test objects, so
      // anything without a text input is passed over.
      if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
      Case k{c["input"].get<std::string>(), std::nullopt};
      // A base of null is treated like a missing one.
      if (c.contains("base") && c["base"].is_string()) k.base = c["base"].get<std::string>();
      out.push_back(std::move(k));
    }
    return out;
  }();
  return loaded;
}

// The bytes that one pass over all cases parses. A 10-byte input with a 19-byte base counts 29
// when the base is parsed in the loop too, and 10 when it is not.
std::size_t total_bytes(bool with_base) {
  std::size_t n = 0;
  for (const auto& c : cases()) n += c.input.size() + (with_base && c.base ? c.base->size() : 0);
  return n;
}

// Each input with its base given as a string (the base is parsed too).
void BM_UrlParseConformanceInputs(benchmark::State& state) {
  const auto& all = cases();
  if (all.empty()) {
    state.SkipWithError("no conformance data");
    return;
  }
  std::int64_t ok = 0;
  for (auto _ : state) {
    for (const auto& c : all) {
      // Inputs that fail to parse are part of the data and are timed like the others; they are
      // only left out of the count.
      auto r = c.base ? host::url::Url::parse(c.input, *c.base) : host::url::Url::parse(c.input);
      ok += r.ok() ? 1 : 0;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_bytes(true)));
  // The count runs over all passes, so dividing by the iterations gives the number of inputs that
  // parse in one pass.
  state.counters["parsed_ok"] = static_cast<double>(ok) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UrlParseConformanceInputs);

// Each input against its base parsed once beforehand, plus the serialisation.
void BM_UrlParseAndHrefPreparsedBase(benchmark::State& state) {
  const auto& all = cases();
  // Runs parallel to the cases, one element for each, so that the same index finds both. An
  // element is empty when the case has no base or when its base does not parse; the loop below
  // tells the two apart by looking at the case again.
  std::vector<std::optional<host::url::Url>> bases;
  for (const auto& c : all) {
    std::optional<host::url::Url> b;
    if (c.base) {
      auto r = host::url::Url::parse(*c.base);
      if (r) b = std::move(*r);
    }
    bases.push_back(std::move(b));
  }
  if (all.empty()) {
    state.SkipWithError("no conformance data");
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      // A null pointer stands for parsing without a base.
      const host::url::Url* base = bases[i] ? &*bases[i] : nullptr;
      if (all[i].base && base == nullptr) continue;  // base itself does not parse
      auto r = host::url::Url::parse(all[i].input, base);
      if (r) benchmark::DoNotOptimize(r->href());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
  // The bases were parsed before the loop, so only the bytes of the inputs count.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_bytes(false)));
}
BENCHMARK(BM_UrlParseAndHrefPreparsedBase);

// A typical page URL of the program.
void BM_UrlParseTypicalHttps(benchmark::State& state) {
  const std::string input = "https://www.example.com:8443/pc.php?from=box&v=1.0.6#top";
  for (auto _ : state) {
    auto r = host::url::Url::parse(input);
    benchmark::DoNotOptimize(r);
  }
  // The rate is based on the length of this one address.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_UrlParseTypicalHttps);

}  // namespace
