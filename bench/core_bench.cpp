// The setup step with both tool probes, and settings round trips through the dispatcher.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "app/setup.hpp"
#include "model/settings.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;

// Each iteration builds a fresh fake app and copies the three tool binaries into its resources/bin
// folder with timing paused, so the timed span covers only setup_app and the read of the resulting
// state.
void BM_SetupStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<test::FakeApp>();
    fs::create_directories(app->resource_dir() / "resources" / "bin");
    for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"})
      fs::copy_file(fs::path(VORIN_TOOLS_BIN) / tool,
                    app->resource_dir() / "resources" / "bin" / tool);
    state.ResumeTiming();
    setup_app(*app);
    benchmark::DoNotOptimize(app->state());
    state.PauseTiming();
    // An iteration whose probe left yt-dlp not ready is reported as an error instead of counting
    // as a fast success.
    if (!app->state()->tool_status.lock().value()->yt_dlp_ready) state.SkipWithError("no yt-dlp");
    // Timing stays paused here because destroying the fake app removes its temporary folder.
    app.reset();  // removing the temporary folder is not part of the step
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupStep)->Unit(benchmark::kMillisecond)->Iterations(5);

// One fake app serves every iteration; the default settings are serialized and parsed back once,
// and each iteration saves them and then reads them through the dispatcher.
void BM_SettingsRoundTrip(benchmark::State& state) {
  test::FakeApp app;
  auto settings = nlohmann::json::parse(serialize_settings(default_settings()));
  for (auto _ : state) {
    auto saved = test::dispatch(app, "save_settings", {{"settings", settings}});
    auto read = test::dispatch(app, "get_settings");
    benchmark::DoNotOptimize(read.reply);
    // Either call coming back without a reply marks the run as failed.
    if (!saved.reply || !read.reply) state.SkipWithError("settings round trip failed");
  }
}
BENCHMARK(BM_SettingsRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorin
