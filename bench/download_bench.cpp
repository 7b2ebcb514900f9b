// The download runner against running the same yt-dlp command directly, the time a cancel takes,
// and the cost of one output line.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/app_state.hpp"
#include "platform/process.hpp"
#include "services/download/download_manager.hpp"
#include "services/download/download_manager_internal.hpp"
#include "services/download/output_lines.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts events and keeps nothing, so that the runner's own cost is measured.
class CountingApp : public test::FakeApp {
 public:
  void emit_event(std::string_view, std::string payload) override {
    benchmark::DoNotOptimize(payload);
    events.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> events{0};
};

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A fake yt-dlp from the fixtures, installed as the tools folder's yt-dlp.
fs::path install(const CountingApp& app, const char* fixture) {
  fs::path tools = app.data_dir() / "tools";
  fs::create_directories(tools);
  fs::copy_file(fs::path(VORIN_FIXTURES) / "download" / fixture, tools / "yt-dlp",
                fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(VORIN_FIXTURES) / "download" / "fake-ffprobe.sh", tools / "ffprobe",
                fs::copy_options::overwrite_existing);
  return tools;
}

// A download of `url` as mp4 at its best into `folder`, by the default template.
DownloadRequest mp4_request(const char* task, const std::string& url, const fs::path& folder,
                            const fs::path& tools, std::shared_ptr<platform::WakeFlag> cancel) {
  return {task,
          url,
          "mp4",
          "best",
          std::nullopt,
          folder.string(),
          "%(title)s.%(ext)s",
          tools,
          std::move(cancel)};
}

// Each iteration runs the fake yt-dlp (20000 progress lines) both ways, one right after the
// other, taking turns at going first. The counters give the mean wall time of each, the ratio of
// the sums and the median of the iterations' ratios (less moved by other load on the machine),
// and the runner thread's processor time.
void BM_RunDownloadAgainstDirectRun(benchmark::State& state) {
  CountingApp app;
  fs::path tools = install(app, "bench-yt-dlp.sh");
  fs::path folder = app.root() / "downloads";
  fs::create_directories(folder);
  const std::string url = "https://video.test/watch?v=bench";
  auto args =
      download_arguments(url, "mp4", "best", folder.string(), "%(title)s.%(ext)s", tools).value();
  DownloadRequest request =
      mp4_request("bench", url, folder, tools, std::make_shared<platform::WakeFlag>());

  auto run_direct = [&] {
    auto start = Clock::now();
    auto output = platform::run_process_output(tools / "yt-dlp", args);
    if (!output || output->exit_code != 0) state.SkipWithError("direct run failed");
    return milliseconds_since(start);
  };
  double runner_cpu = 0;
  auto run_runner = [&] {
    auto start = Clock::now();
    double cpu = thread_cpu_milliseconds();
    auto result = run_download(app, request);
    double wall = milliseconds_since(start);
    runner_cpu += thread_cpu_milliseconds() - cpu;
    if (!result) state.SkipWithError(result.error().message.c_str());
    return wall;
  };

  double direct = 0;
  double runner = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    double direct_ms = 0;
    double runner_ms = 0;
    if (ratios.size() % 2 == 0) {
      direct_ms = run_direct();
      runner_ms = run_runner();
    } else {
      runner_ms = run_runner();
      direct_ms = run_direct();
    }
    direct += direct_ms;
    runner += runner_ms;
    ratios.push_back(runner_ms / direct_ms);
  }
  std::sort(ratios.begin(), ratios.end());
  auto n = static_cast<double>(state.iterations());
  state.counters["direct_ms"] = direct / n;
  state.counters["runner_ms"] = runner / n;
  state.counters["ratio"] = runner / direct;
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["runner_cpu_ms"] = runner_cpu / n;
  state.counters["events"] = static_cast<double>(app.events.load()) / n;
}
BENCHMARK(BM_RunDownloadAgainstDirectRun)->Unit(benchmark::kMillisecond)->Iterations(30);

// From raising the cancel flag to run_download's return, while yt-dlp writes only progress on
// standard output and keeps a helper process in its group: min, median and max of 20 cancels.
void BM_CancelLatency(benchmark::State& state) {
  CountingApp app;
  fs::path tools = install(app, "fake-yt-dlp.sh");
  fs::path folder = app.root() / "downloads";
  fs::create_directories(folder);
  auto cancel = std::make_shared<platform::WakeFlag>();
  std::vector<double> latencies;
  for (auto _ : state) {
    cancel->lower();
    std::size_t before = app.events.load();
    DownloadRequest request =
        mp4_request("cancel", "https://video.test/watch?v=c&mode=slow", folder, tools, cancel);
    Clock::time_point raised;
    std::thread canceller([&] {
      // Raised once yt-dlp is well under way.
      while (app.events.load() < before + 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      raised = Clock::now();
      cancel->raise();
    });
    auto result = run_download(app, request);
    auto returned = Clock::now();
    canceller.join();
    if (result || !result.error().cancelled) state.SkipWithError("the run was not cancelled");
    latencies.push_back(std::chrono::duration<double, std::milli>(returned - raised).count());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["min_ms"] = latencies.front();
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_CancelLatency)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HandleOutputLine(benchmark::State& state, const char* line) {
  CountingApp app;
  Announcements announced;
  for (auto _ : state) handle_output_line(line, "stdout", "task", app, announced);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_HandleOutputLine, progress, "DLPROG|  42.0%|1.50MiB/s|00:10");
BENCHMARK_CAPTURE(BM_HandleOutputLine, postprocess, "PP|[FixupM4a] Correcting container");
BENCHMARK_CAPTURE(BM_HandleOutputLine, log_only, "[dashsegments] Total fragments: 4");
BENCHMARK_CAPTURE(BM_HandleOutputLine, destination,
                  "[download] Destination: /tmp/Sample Clip.f0.mp4");

}  // namespace
}  // namespace vorin
