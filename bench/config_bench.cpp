// Cost of building the application context at start-up, and of reading the
// window options that pages send.
#include <benchmark/benchmark.h>

#include "config/app_context.h"
#include "config/window_options_reader.h"

namespace {

void BM_build_app_context(benchmark::State& state) {
  for (auto _ : state) {
    host::AppContext context = gamebox::config::build_app_context();
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_build_app_context)->Unit(benchmark::kMillisecond);

void BM_read_window_options_text(benchmark::State& state) {
  const std::string text =
      R"({"label":"newwindow","url":"https://www.quibex.com/login.php?from=pc","title":"登录",)"
      R"("width":420,"height":560,"center":true,"resizable":false,"theme":"Dark","skip-taskbar":true})";
  for (auto _ : state) {
    auto options = gamebox::config::read_window_options_text(text);
    benchmark::DoNotOptimize(options);
  }
}
BENCHMARK(BM_read_window_options_text);

}  // namespace
