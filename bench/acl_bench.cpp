// Cost of admitting a page command and of building the permission table.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/permissions/permissions.h"

namespace {

using host::acl::Authority;
using host::acl::PageOrigin;

// The table and its Authority are built inside a function-local static, so the cost falls on the
// first caller and all the admission benchmarks share one object. Each of them takes the reference
// before its timed loop, which keeps the building out of the measurement.
const Authority& bench_authority() {
  static const std::unique_ptr<Authority> a = [] {
    // The manifests are first read to resolve the table and only then moved into the Authority;
    // moving them earlier would leave nothing to resolve from.
    auto manifests = gamebox::config::build_manifest_table();
    auto table = gamebox::config::build_resolved_table(manifests, "localhost", "https://www.quibex.com");
    if (!table) throw std::runtime_error(table.error().message);
    return std::make_unique<Authority>(std::move(manifests), std::move(table).value());
  }();
  return *a;
}

// A page with an address carries false and its parsed URL, while the local page below carries true
// and no URL. Text that does not parse throws, so a mistyped address stops the run instead of
// timing some other case.
PageOrigin remote(const char* url) {
  auto parsed = host::url::Url::parse(url);
  if (!parsed) throw std::runtime_error("bad URL");
  return PageOrigin{false, std::move(parsed).value()};
}

void BM_AdmitLocalPage(benchmark::State& state) {
  const Authority& a = bench_authority();
  const PageOrigin origin{true, std::nullopt};
  for (auto _ : state) {
    // The result is only kept alive, not inspected, so the timing holds for whatever answer the
    // table gives.
    auto r = a.admit_command("plugin:window|set_title", "main", "main", origin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AdmitLocalPage);

void BM_AdmitPortalPage(benchmark::State& state) {
  const Authority& a = bench_authority();
  // The query and fragment make this address longer than the other portal cases; it is parsed once
  // here, so the loop times only the admission.
  const PageOrigin origin = remote("https://www.quibex.com/pc.php?from=box#top");
  for (auto _ : state) {
    auto r = a.admit_command("plugin:window|set_title", "main", "main", origin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AdmitPortalPage);

void BM_AdmitDoubledKeyPortalPage(benchmark::State& state) {
  const Authority& a = bench_authority();
  const PageOrigin origin = remote("https://www.quibex.com/pc.php");
  for (auto _ : state) {
    auto r = a.admit_command("plugin:webview|webview_size", "main", "main", origin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AdmitDoubledKeyPortalPage);

// Differs from the admitted window command only in its key and the plainer address, so it shows
// the price of a lookup that ends in a refusal.
void BM_RefuseUnknownKey(benchmark::State& state) {
  const Authority& a = bench_authority();
  const PageOrigin origin = remote("https://www.quibex.com/pc.php");
  for (auto _ : state) {
    auto r = a.admit_command("plugin:window|close", "main", "main", origin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RefuseUnknownKey);

void BM_RefuseUpdaterFromRemotePage(benchmark::State& state) {
  const Authority& a = bench_authority();
  const PageOrigin origin = remote("https://www.quibex.com/pc.php");
  for (auto _ : state) {
    auto r = a.admit_command("plugin:updater|check", "main", "main", origin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RefuseUpdaterFromRemotePage);

void BM_RefuseFilePage(benchmark::State& state) {
  const Authority& a = bench_authority();
  // A file address goes through remote() as well, so it is presented as a page with a URL and not
  // as a local page.
  const PageOrigin origin = remote("file:///home/player/index.html");
  for (auto _ : state) {
    auto r = a.admit_command("plugin:window|set_title", "main", "main", origin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RefuseFilePage);

void BM_BuildManifestTable(benchmark::State& state) {
  for (auto _ : state) {
    auto t = gamebox::config::build_manifest_table();
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_BuildManifestTable)->Unit(benchmark::kMicrosecond);

void BM_BuildResolvedTable(benchmark::State& state) {
  // Built once outside the loop so that only the resolving step is timed; the manifest step has
  // its own benchmark above.
  const auto manifests = gamebox::config::build_manifest_table();
  for (auto _ : state) {
    auto t = gamebox::config::build_resolved_table(manifests, "localhost", "https://www.quibex.com");
    if (!t) state.SkipWithError("table did not build");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_BuildResolvedTable)->Unit(benchmark::kMicrosecond);

}  // namespace
