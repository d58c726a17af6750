// Decompressing the embedded pages: the cost that the host pays on every
// request for a local page (nothing is cached).

#include <benchmark/benchmark.h>

#include <string>

#include "pages/pages.h"

namespace {

// The benchmark argument is the page's index in the embedded table, and the page's key becomes the
// label. The page source is created before the loop, so only the lookup and decompression are
// timed.
void BM_DecompressPage(benchmark::State& state) {
  const auto table = gamebox::pages::embedded_table();
  const auto& page = table[static_cast<std::size_t>(state.range(0))];
  const auto pages = gamebox::pages::make_embedded_pages();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto got = pages->get(page.key);
    if (!got) {
      state.SkipWithError("page missing");
      break;
    }
    // The size after decompression, so the reported rate counts output bytes.
    bytes = got->size();
    benchmark::DoNotOptimize(got->data());
  }
  state.SetLabel(std::string(page.key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// Both ends are included, which gives six runs, 0 to 5; the table must have at least that many
// entries.
BENCHMARK(BM_DecompressPage)->DenseRange(0, 5);

void BM_MissingPage(benchmark::State& state) {
  const auto pages = gamebox::pages::make_embedded_pages();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pages->get("/missing"));
  }
}
BENCHMARK(BM_MissingPage);

// Asks for the hashes of one page, again with the page source made beforehand.
void BM_CspHashes(benchmark::State& state) {
  const auto pages = gamebox::pages::make_embedded_pages();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pages->csp_hashes("/index.html"));
  }
}
BENCHMARK(BM_CspHashes);

}  // namespace
