// URL patterns and label globs: matching the permission table's patterns
// against page URLs, and compiling patterns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "host/url/url.h"
#include "host/urlpattern/glob.h"
#include "host/urlpattern/urlpattern.h"

namespace {

using host::urlpattern::compile_permission_pattern;
using host::urlpattern::Glob;
using host::urlpattern::UrlPattern;

// One address with path, query and fragment, used for most of the matching cases so that their
// times can be compared.
const char kPage[] = "https://www.quibex.com/pc.php?id=3&from=tray#games";

// Aborts on a bad address, since a benchmark has no useful way to go on without it. The helper
// below does the same for patterns.
host::url::Url parsed(const char* text) {
  auto u = host::url::Url::parse(text);
  if (!u) std::abort();
  return u.value();
}

UrlPattern permission(const char* text) {
  auto p = compile_permission_pattern(text);
  if (!p) std::abort();
  return p.value();
}

// "https://*" against a parsed URL: only direct comparisons, no regex.
void BM_MatchHttpsWildcard(benchmark::State& state) {
  // Pattern and URL are both prepared before the loop, leaving only the match to be timed.
  const UrlPattern pattern = permission("https://*");
  const host::url::Url url = parsed(kPage);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_MatchHttpsWildcard);

// The same with the URL parsed from text on every call.
void BM_MatchHttpsWildcardFromText(benchmark::State& state) {
  const UrlPattern pattern = permission("https://*");
  // Passes the text where the case above passes a parsed URL; the difference between the two times
  // is the price of parsing.
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(kPage));
}
BENCHMARK(BM_MatchHttpsWildcardFromText);

// A fixed origin against a URL of that origin, and against another one.
void BM_MatchFixedOrigin(benchmark::State& state) {
  const UrlPattern pattern = permission("https://www.quibex.com");
  const host::url::Url url = parsed(kPage);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_MatchFixedOrigin);

void BM_MatchFixedOriginMiss(benchmark::State& state) {
  const UrlPattern pattern = permission("https://www.quibex.com");
  // This host starts with the whole host of the pattern and then goes on, so a comparison of the
  // beginning alone would not be enough to turn it down.
  const host::url::Url url = parsed("https://www.quibex.com.evil.net/pc.php");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_MatchFixedOriginMiss);

// The whole remote part of one standard entry list: four patterns in order.
void BM_MatchPermissionEntryList(benchmark::State& state) {
  const UrlPattern patterns[] = {permission("https://*"), permission("http://*"),
                                 permission("http://localhost:8001"), permission("https://www.quibex.com")};
  const host::url::Url url = parsed(kPage);
  for (auto _ : state) {
    int admitted = 0;
    // Every pattern is tested even after one has matched, so the time is that of the full list and
    // not of the first hit.
    for (const UrlPattern& p : patterns) admitted += p.test(url) ? 1 : 0;
    benchmark::DoNotOptimize(admitted);
  }
}
BENCHMARK(BM_MatchPermissionEntryList);

// Named groups through the part-list matcher, with the groups collected.
void BM_ExecNamedGroups(benchmark::State& state) {
  // Compiled directly, not through the permission helper. For the URL below, the wildcard takes
  // "news", section takes "sport" and id takes "12345".
  auto p = UrlPattern::compile("https://*.example.com/:section/:id");
  if (!p) std::abort();
  const host::url::Url url = parsed("https://news.example.com/sport/12345");
  for (auto _ : state) benchmark::DoNotOptimize(p->exec(url));
}
BENCHMARK(BM_ExecNamedGroups);

// A custom regular expression group (std::regex).
void BM_ExecRegexpGroup(benchmark::State& state) {
  // The doubled backslash is C++ escaping; the pattern itself contains \d+, so id accepts digits
  // only and takes "12345" here.
  auto p = UrlPattern::compile("https://example.com/items/:id(\\d+)");
  if (!p) std::abort();
  const host::url::Url url = parsed("https://example.com/items/12345");
  for (auto _ : state) benchmark::DoNotOptimize(p->exec(url));
}
BENCHMARK(BM_ExecRegexpGroup);

// The three compile benchmarks build the pattern anew on each pass and match nothing: first a
// fixed origin, then a wildcard, then a custom expression.
void BM_CompilePermissionPattern(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(compile_permission_pattern("https://www.quibex.com"));
}
BENCHMARK(BM_CompilePermissionPattern);

void BM_CompileWildcardPattern(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(compile_permission_pattern("https://*"));
}
BENCHMARK(BM_CompileWildcardPattern);

// Uses the same pattern as the regular expression match above, so compiling and matching can be
// set side by side.
void BM_CompileRegexpPattern(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::compile("https://example.com/items/:id(\\d+)"));
}
BENCHMARK(BM_CompileRegexpPattern);

// The cheapest glob, one star that takes the whole label.
void BM_GlobStar(benchmark::State& state) {
  auto g = Glob::compile("*");
  if (!g) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(g->matches("newwindow"));
}
BENCHMARK(BM_GlobStar);

void BM_GlobWithClass(benchmark::State& state) {
  // In the label below, the class takes the "h", the star takes everything up to the last hyphen,
  // and the question mark takes the final "1".
  auto g = Glob::compile("link-[a-z]*-?");
  if (!g) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(g->matches("link-https:__www.example.com_page-1"));
}
BENCHMARK(BM_GlobWithClass);

// A label without any wildcard, the plainest text a glob can be compiled from.
void BM_CompileGlob(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Glob::compile("main"));
}
BENCHMARK(BM_CompileGlob);

}  // namespace
