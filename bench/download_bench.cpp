// The download runner against running the same yt-dlp command directly, and the cost of one
// output line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "model/app_state.hpp"
#include "platform/process.hpp"
#include "services/download_manager.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;

// Counts events and keeps nothing, so that the runner's own cost is measured.
class CountingApp : public testing::FakeApp {
 public:
  void emit_event(std::string_view, std::string payload) override {
    benchmark::DoNotOptimize(payload);
    events.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> events{0};
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One iteration runs the fake yt-dlp (20000 progress lines) both ways; the counters give the
// mean wall time of each and their ratio.
void BM_RunDownloadAgainstDirectRun(benchmark::State& state) {
  CountingApp app;
  fs::path tools = app.data_dir() / "tools";
  fs::path folder = app.root() / "downloads";
  fs::create_directories(tools);
  fs::create_directories(folder);
  fs::copy_file(fs::path(VORIN_FIXTURES) / "download" / "bench-yt-dlp.sh", tools / "yt-dlp");
  const std::string url = "https://video.test/watch?v=bench";
  auto args = download_arguments(url, "mp4", "best", folder.string(), "%(title)s.%(ext)s", tools);
  auto cancel = std::make_shared<platform::WakeFlag>();

  double direct = 0;
  double runner = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto output = platform::run_process_output(tools / "yt-dlp", args);
    direct += seconds_since(start);
    if (!output || output->exit_code != 0) state.SkipWithError("direct run failed");

    start = std::chrono::steady_clock::now();
    auto result = run_download(
        app, {"bench", url, "mp4", "best", folder.string(), "%(title)s.%(ext)s", tools, cancel});
    runner += seconds_since(start);
    if (!result) state.SkipWithError(result.error().message.c_str());
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["direct_ms"] = direct / n * 1000;
  state.counters["runner_ms"] = runner / n * 1000;
  state.counters["ratio"] = runner / direct;
  state.counters["events"] = static_cast<double>(app.events.load()) / n;
}
BENCHMARK(BM_RunDownloadAgainstDirectRun)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HandleOutputLine(benchmark::State& state, const char* line) {
  CountingApp app;
  Announcements last;
  for (auto _ : state) handle_output_line(line, "stdout", "task", app, last);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_HandleOutputLine, progress, "DLPROG|  42.0%|1.50MiB/s|00:10");
BENCHMARK_CAPTURE(BM_HandleOutputLine, postprocess,
                  "PP|[Merger] Merging formats into \"/downloads/Sample Clip.mp4\"");
BENCHMARK_CAPTURE(BM_HandleOutputLine, log_only, "[dashsegments] Total fragments: 4");
BENCHMARK_CAPTURE(BM_HandleOutputLine, destination,
                  "[download] Destination: /tmp/Sample Clip.f0.mp4");

}  // namespace
}  // namespace vorin
