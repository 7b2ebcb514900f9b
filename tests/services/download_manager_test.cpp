/*
 * Tests for the download service's building of the yt-dlp command line, its reading of a video id
 * from a link, its search of the download folder for the finished file, and whole runs against a
 * fake yt-dlp. They also cover the folder and name template used when settings are blank. The
 * FindOutputFile fixture makes files with chosen ages in a private folder before calling
 * find_output_file. RunDownload sends each run_download call through one shared cancel flag and
 * records logs, so a test can raise the flag from another thread or from an event hook and then
 * check the outcome, the application's events and the files left on disk.
 */
#include "services/download/download_manager.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/settings.hpp"
#include "platform/files.hpp"
#include "services/download/download_manager_internal.hpp"
#include "services/download/output_template.hpp"
#include "support/download_support.hpp"

namespace vorin {
namespace {

using test::DownloadEnv;
using test::fake_link;
using test::has_log;
using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

// ---- the command line ----

struct ArgumentCase {
  // Matched as given, so case matters: in the table below "MP3" is not taken as mp3.
  std::string format;
  std::string quality;
  // The format's own arguments, which must come after the fitted template's arguments and before
  // the "--" separator.
  std::vector<std::string> format_arguments;
};

// Lets gtest name a failing case by its format and quality, not by a byte dump of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.format << " " << c.quality; }

class ArgumentTable : public ::testing::TestWithParam<ArgumentCase> {};

// The expected list is the fixed prefix, then the fitted template's arguments, then the format
// arguments, then "--" and the link; the whole vector must match, so order is checked too.
TEST_P(ArgumentTable, FollowsFormatAndQuality) {
  const ArgumentCase& c = GetParam();
  auto args = download_arguments("https://v.test/watch?v=a", c.format, c.quality, "/dl",
                                 "%(title)s.%(ext)s", "/tools")
                  .value();
  // Both the -o value and the extra arguments come from fit_output_template itself, so this checks
  // where they are placed, not how the template is fitted.
  FittedTemplate fitted = fit_output_template("%(title)s.%(ext)s").value();
  std::vector<std::string> expected = {"--newline",
                                       "--ffmpeg-location",
                                       "/tools",
                                       "-o",
                                       "/dl/" + fitted.output_template,
                                       "--no-playlist",
                                       "--no-mtime",
                                       "--progress-template",
                                       std::string(kDownloadProgressTemplate),
                                       "--progress-template",
                                       std::string(kPostprocessProgressTemplate),
                                       "--print-to-file",
                                       std::string(kFinalPathTemplate),
                                       "/dev/stdout",
                                       "-k"};
  // Without this guard an empty result from fitting would let the placement check below pass
  // without proving anything.
  ASSERT_FALSE(fitted.arguments.empty());
  expected.insert(expected.end(), fitted.arguments.begin(), fitted.arguments.end());
  expected.insert(expected.end(), c.format_arguments.begin(), c.format_arguments.end());
  expected.push_back("--");
  expected.push_back("https://v.test/watch?v=a");
  EXPECT_EQ(args, expected);
}

// Audio is extracted and converted to mp3 at quality 0; the table gives this same list for 1080p
// and best, so quality is ignored for mp3.
const std::vector<std::string> kMp3 = {"-x", "--audio-format", "mp3", "--audio-quality", "0",
                                       "-f", "bestaudio/best"};
const std::vector<std::string> kM4a = {"-f", "ba[ext=m4a]/ba"};
// An mp4 request picks video plus audio by the given selector and merges the result into mp4.
std::vector<std::string> video(std::string selector) {
  return {"-f", std::move(selector), "--merge-output-format", "mp4"};
}

// Quality only caps the height for lowercase 1080p, 720p and 480p; "1080P" and "" fall back to the
// uncapped selector. Any format that is not exactly "mp3" or "m4a", such as "MP3" or "webm", gets
// the video arguments.
INSTANTIATE_TEST_SUITE_P(
    FormatsAndQualities, ArgumentTable,
    ::testing::Values(ArgumentCase{"mp3", "1080p", kMp3}, ArgumentCase{"mp3", "best", kMp3},
                      ArgumentCase{"m4a", "720p", kM4a}, ArgumentCase{"m4a", "best", kM4a},
                      ArgumentCase{"mp4", "best", video("bv*+ba/b")},
                      ArgumentCase{"mp4", "1080p", video("bv*[height<=1080]+ba/b[height<=1080]")},
                      ArgumentCase{"mp4", "720p", video("bv*[height<=720]+ba/b[height<=720]")},
                      ArgumentCase{"mp4", "480p", video("bv*[height<=480]+ba/b[height<=480]")},
                      ArgumentCase{"mp4", "1080P", video("bv*+ba/b")},
                      ArgumentCase{"mp4", "", video("bv*+ba/b")},
                      ArgumentCase{"MP3", "best", video("bv*+ba/b")},
                      ArgumentCase{"webm", "720p", video("bv*[height<=720]+ba/b[height<=720]")}));

// Worked counts: the fixed prefix is 15 items, and each count drops only the link, so "--" is
// included; mp4 gives 15+4+1=20, m4a gives 15+2+1=18 and mp3 gives 15+7+1=23.
TEST(DownloadArguments, CountsAreTwentyThreeEighteenAndTwentyBeforeTheSeparator) {
  // A template without fields needs nothing to fit its names.
  auto count = [](const char* format) {
    return download_arguments("u", format, "best", "/dl", "t", "/tools").value().size() - 1;
  };
  // Four more than yt-dlp's own list has: the request for the final path, and the keeping of
  // the files it took; for mp3 two more, the sound that yt-dlp would choose without keeping.
  EXPECT_EQ(count("mp3"), 23u);
  EXPECT_EQ(count("m4a"), 18u);
  EXPECT_EQ(count("mp4"), 20u);
}

// A link that begins with "--" must follow the separator, where yt-dlp reads it as the link and
// not as an option.
TEST(DownloadArguments, ALinkThatLooksLikeAnOptionComesAfterTheSeparator) {
  auto args =
      download_arguments("--exec=touch /tmp/x", "mp4", "best", "/dl", "t", "/tools").value();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "--exec=touch /tmp/x");
}

struct TemplateCase {
  std::string download_dir;
  std::string filename_template;
  // The expected -o value.
  std::string output;
};

void PrintTo(const TemplateCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.download_dir) << " "
       << ::testing::PrintToString(c.filename_template);
}

class OutputTemplateTable : public ::testing::TestWithParam<TemplateCase> {};

// args[4] is the -o value: 0 is --newline, 1 and 2 are the ffmpeg location, and 3 is -o.
TEST_P(OutputTemplateTable, JoinsFolderAndTemplate) {
  const TemplateCase& c = GetParam();
  auto args =
      download_arguments("u", "mp4", "best", c.download_dir, c.filename_template, "/t").value();
  EXPECT_EQ(args[4], c.output);
}

// The title as the fitted template names it.
constexpr const char* kTitle = "%(vorin_keep_1,vorin_cut_1|)s";

// A trailing slash on the folder is not doubled, an absolute template drops the folder, an empty
// folder leaves the bare template, and a relative subfolder is joined. Each leading field, whether
// title or id, becomes the same fitted kTitle field, while a template with no field apart from ext
// stays as written.
INSTANTIATE_TEST_SUITE_P(
    Joins, OutputTemplateTable,
    ::testing::Values(
        TemplateCase{"/dl", "%(title)s.%(ext)s", fmt::format("/dl/{}.%(ext)s", kTitle)},
        TemplateCase{"/dl/", "%(title)s.%(ext)s", fmt::format("/dl/{}.%(ext)s", kTitle)},
        TemplateCase{"/dl", "/elsewhere/%(id)s.%(ext)s",
                     fmt::format("/elsewhere/{}.%(ext)s", kTitle)},
        TemplateCase{"", "%(title)s.%(ext)s", fmt::format("{}.%(ext)s", kTitle)},
        TemplateCase{"/dl", "sub/%(title)s.%(ext)s", fmt::format("/dl/sub/{}.%(ext)s", kTitle)},
        TemplateCase{"/dl", "clip.%(ext)s", "/dl/clip.%(ext)s"},
        // The folder is literal text, whatever it holds; the template keeps its fields.
        TemplateCase{"/dl/100% off %(id)s", "clip.%(ext)s", "/dl/100%% off %%(id)s/clip.%(ext)s"},
        TemplateCase{"/dl/%", "/abs/%(ext)s", "/abs/%(ext)s"}));

// ---- the folder search ----

struct IdCase {
  std::string url;
  std::string id;
};

void PrintTo(const IdCase& c, std::ostream* out) { *out << c.url; }

class VideoIdTable : public ::testing::TestWithParam<IdCase> {};

TEST_P(VideoIdTable, TakesTheTextAfterTheFirstMarker) {
  // The cases show the rules: "dev=1&v=abc" gives "1" because the first "v=" is inside "dev=";
  // "abcv=def" stops at the next "v="; a link with no marker comes back whole; and an empty value
  // gives "".
  EXPECT_EQ(video_id_from_url(GetParam().url), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Links, VideoIdTable,
                         ::testing::Values(IdCase{"https://www.youtube.com/watch?v=abc&t=10",
                                                  "abc"},
                                           IdCase{"https://x.test/watch?dev=1&v=abc", "1"},
                                           IdCase{"https://youtu.be/abc", "https://youtu.be/abc"},
                                           IdCase{"https://x.test/watch?v=abcv=def", "abc"},
                                           IdCase{"https://x.test/watch?v=", ""}));

// make writes a one-byte file and dates it age_seconds before one shared `now`, so ages compare
// exactly and do not depend on how long setup took.
class FindOutputFile : public ::testing::Test {
 protected:
  // The folder exists but is empty at the start of each test, and
  // FindsNothingInAMissingOrEmptyFolder relies on that.
  void SetUp() override { fs::create_directories(folder); }
  void make(const std::string& name, int age_seconds) {
    std::ofstream(folder / name).put('x');
    fs::last_write_time(folder / name, now - std::chrono::seconds(age_seconds));
  }
  std::optional<fs::path> find(const std::string& url) {
    return find_output_file(folder.string(), url);
  }

  test::FakeApp app;
  // Under the FakeApp root, so each test gets a folder of its own.
  fs::path folder = app.root() / "dl";
  fs::file_time_type now = fs::file_time_type::clock::now();
};

// A name that holds the id beats the newer "Newest other.mp4", and among the names that hold it,
// the newest (the webm at 200 s) wins.
TEST_F(FindOutputFile, PrefersTheNewestEntryNamingTheId) {
  make("Old abc.mp4", 300);
  make("Newer abc.webm", 200);
  make("Newest other.mp4", 10);
  make("notes abc.txt", 250);
  EXPECT_EQ(find("https://v.test/watch?v=abc&t=1"), folder / "Newer abc.webm");
}

// A directory whose name holds the id is returned even though it is not a media file.
TEST_F(FindOutputFile, ASubFolderNamingTheIdCounts) {
  make("clip.mp4", 100);
  fs::create_directories(folder / "abc parts");
  EXPECT_EQ(find("https://v.test/watch?v=abc"), folder / "abc parts");
}

// The youtu.be link has no "v=", so its id is the whole link and no name holds it. The search
// falls back to the newest media file, which skips c.txt and the .part file and picks b.mkv.
TEST_F(FindOutputFile, FallsBackToTheNewestMediaFile) {
  make("a.MP4", 300);
  make("b.mkv", 100);
  make("c.txt", 5);
  make("d.m4a.part", 1);
  EXPECT_EQ(find("https://youtu.be/abc"), folder / "b.mkv");
}

// A tie is broken by listing order, so the expected name is read from the listing and not assumed
// from the names.
TEST_F(FindOutputFile, EqualTimesGoToTheEntryListedLater) {
  make("one.mp3", 100);
  make("two.mp3", 100);
  auto listing = platform::dir_list(folder);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->size(), 2u);
  EXPECT_EQ(find("https://youtu.be/x"), folder / listing->back().path.filename());
}

TEST_F(FindOutputFile, FindsNothingInAMissingOrEmptyFolder) {
  EXPECT_EQ(find("https://v.test/watch?v=abc"), std::nullopt);
  make("notes.txt", 1);
  EXPECT_EQ(find("https://v.test/watch?v=abc"), std::nullopt);
  // A folder that does not exist yields nullopt, not an error.
  EXPECT_EQ(find_output_file((app.root() / "missing").string(), "u"), std::nullopt);
}

// ---- runs of the fake yt-dlp ----

class RunDownload : public ::testing::Test {
 protected:
  // The outcome as the worker would record it: the path, or the failure text.
  std::expected<fs::path, std::string> run(const std::string& url,
                                           const std::string& format = "mp4") {
    // Every run also checks that the cancelled flag is set exactly when the message is the cancel
    // text.
    auto outcome = run_full(url, format);
    if (outcome) return *outcome;
    EXPECT_EQ(outcome.error().cancelled, outcome.error().message == "Download đã bị huỷ.");
    return std::unexpected(outcome.error().message);
  }
  DownloadOutcome run_full(const std::string& url, const std::string& format = "mp4") {
    // The fields are task id, link, format, quality "best", an empty optional, the folder, the
    // template, the tools folder and the shared cancel flag.
    return run_download(env.app,
                        {"task-1", url, format, "best", std::nullopt, env.download_dir().string(),
                         "%(title)s.%(ext)s", env.tools_dir(), cancel});
  }
  // Runs `url`, raising the cancel flag once `log` was reported; the run must end cancelled.
  void run_cancelled_after(const std::string& log, const std::string& url) {
    // The canceller polls the application's log for the line and then raises the flag. The join
    // comes before any check on the outcome, so the references the lambda captured stay alive
    // while it runs.
    std::thread canceller([&] {
      ASSERT_TRUE(test::eventually([&] { return has_log(env.app, log); }));
      cancel->raise();
    });
    auto outcome = run_full(url);
    canceller.join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().cancelled);
    EXPECT_EQ(outcome.error().message, "Download đã bị huỷ.");
  }
  // The fake yt-dlp names its output "Title <id>.mp4" in the download folder.
  fs::path file_for(const std::string& id) { return env.download_dir() / ("Title " + id + ".mp4"); }

  DownloadEnv env;
  // Shared with each request, so raising it from any thread is seen by the running download.
  std::shared_ptr<platform::WakeFlag> cancel = std::make_shared<platform::WakeFlag>();
  LogCapture logs;
};

TEST_F(RunDownload, ATemplateTooLongToFitIsRefusedBeforeYtdlpStarts) {
  // A field name of 64 KiB cannot be fitted, so the run fails with kTemplateTooLong. The absence
  // of last-args.txt, which the fake writes when it starts, proves it never ran.
  const std::string name_template = "%(" + std::string(64 * 1024, 'a') + ")s.%(ext)s";
  auto outcome =
      run_download(env.app, {"task-1", fake_link("abc"), "mp4", "best", std::nullopt,
                             env.download_dir().string(), name_template, env.tools_dir(), cancel});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, kTemplateTooLong);
  EXPECT_FALSE(outcome.error().cancelled);
  EXPECT_FALSE(fs::exists(env.tools_dir() / "last-args.txt"));
}

// The fake records its arguments, so this proves run_download passes exactly what
// download_arguments builds. Each output line is reported with its stream as a prefix.
TEST_F(RunDownload, ReturnsTheAnnouncedFileAndReportsEachLine) {
  std::string url = fake_link("abc");
  auto result = run(url, "m4a");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, file_for("abc"));

  auto expected_args = download_arguments(url, "m4a", "best", env.download_dir().string(),
                                          "%(title)s.%(ext)s", env.tools_dir())
                           .value();
  EXPECT_EQ(test::read_lines(env.tools_dir() / "last-args.txt"), expected_args);

  EXPECT_THAT(
      test::log_texts(env.app),
      ElementsAre("stdout: [generic] abc: Downloading webpage",
                  "stdout: [download] Destination: " + file_for("abc").string(),
                  "stdout: DLPROG|  10.0%|1.50MiB/s|00:09",
                  "stdout: DLPROG| 100.0%|1.50MiB/s|00:00",
                  "stdout: PP|[Merger] Merging formats into \"" + file_for("abc").string() + "\""));
  // Three of the five lines raise download-progress events. The 10% line's payload shows the
  // percent, speed and eta taken from the fields split by "|", with a null message.
  auto progress = env.app.events_named("download-progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].payload,
            R"({"task_id":"task-1","stage":"downloading","percent":10.0,"speed":"1.50MiB/s",)"
            R"("eta":"00:09","message":null})");
  EXPECT_TRUE(logs.has("info|Download started: " + url + " format=m4a"));
}

TEST_F(RunDownload, ReadsTheErrorStreamToo) {
  // Both pipes are read, so the order between them is not fixed and the check ignores order. An
  // empty line is still reported, and a byte that is not valid text becomes the replacement
  // character.
  auto result = run(fake_link("err", "stderr"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, file_for("err"));
  EXPECT_THAT(test::log_texts(env.app),
              ::testing::UnorderedElementsAre(
                  "stderr: [download] Destination: " + file_for("err").string(),
                  "stderr: DLPROG|  50.0%|2.00MiB/s|00:01", "stderr: ", "stderr: bad \uFFFD byte",
                  "stderr: last on stderr", "stdout: DLPROG|99%|a|b"));
  EXPECT_EQ(env.app.events_named("download-progress").size(), 2u);
}

// yt-dlp names no new file in this mode, so the path comes from the folder search and a single
// progress event reports done at 100%.
TEST_F(RunDownload, AlreadyDownloadedEndsDoneThroughTheFolderSearch) {
  auto result = run(fake_link("old", "already"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, file_for("old"));
  auto progress = env.app.events_named("download-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_THAT(progress[0].payload, ::testing::HasSubstr(R"("stage":"done","percent":100.0)"));
}

// The announced destination no longer exists, so the folder search picks the renamed file instead.
TEST_F(RunDownload, AVanishedDestinationLeavesItToTheFolderSearch) {
  auto result = run(fake_link("gone", "gone"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, env.download_dir() / "moved gone.webm");
}

TEST_F(RunDownload, ReturnsOnceYtdlpHasEndedWhileALeftProcessHoldsBothStreams) {
  // A process left behind by the fake keeps both pipes open. The run returns when yt-dlp exits,
  // while two reader tasks stay registered with the application; releasing that process lets it
  // write its late lines, and join_tasks waits until they are reported.
  auto result = run(fake_link("held", "held"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, file_for("held"));
  EXPECT_FALSE(has_log(env.app, "stdout: late held"));
  // Readers go on alone, as tasks of the application, which joins them, and still report what
  // comes through either pipe.
  EXPECT_EQ(env.app.tasks_started(), 2u);
  env.release("held");
  env.app.join_tasks();
  EXPECT_TRUE(has_log(env.app, "stdout: late held"));
  EXPECT_TRUE(has_log(env.app, "stderr: late-err held"));
}

struct FailureCase {
  std::string mode;
  std::string error;
  std::string log;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << "mode " << c.mode; }

class RunDownloadFailures : public RunDownload,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunDownloadFailures, GiveTheUsersTextAndTheirRecord) {
  // The expected record holds "{url}", which is replaced by the real link; 5 is the length of
  // "{url}".
  std::string url = fake_link("bad", GetParam().mode);
  auto result = run(url);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().error);
  std::string log = GetParam().log;
  if (auto at = log.find("{url}"); at != std::string::npos) log.replace(at, 5, url);
  EXPECT_TRUE(logs.has(log)) << ::testing::PrintToString(logs.lines());
}

// "fail" makes the fake exit with code 1; "nofile" exits normally but leaves no file to find.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunDownloadFailures,
    ::testing::Values(FailureCase{"fail", "yt-dlp kết thúc với mã lỗi.",
                                  "error|Download failed with exit code: Some(1)"},
                      FailureCase{"nofile", "Không tìm thấy file đã tải.",
                                  "error|Output file not found for: {url}"}));

TEST_F(RunDownload, AMissingProgramIsReportedWithoutAnyRecord) {
  // With the program gone, the spawn error text carries the OS error, and no log line or event is
  // recorded.
  fs::remove(env.tools_dir() / "yt-dlp");
  auto result = run(fake_link("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể khởi động yt-dlp: No such file or directory (os error 2)");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(env.app.events().empty());
}

TEST_F(RunDownload, AFlagRaisedBeforehandStopsTheChildAtOnce) {
  // Raised before the run, the flag still lets the start be logged, and then the cancel is logged.
  cancel->raise();
  std::string url = fake_link("slow1", "slow");
  auto result = run(url);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Download đã bị huỷ.");
  EXPECT_TRUE(logs.has("info|Download started: " + url + " format=mp4"));
  EXPECT_TRUE(logs.has("info|Download cancelled: " + url));
  EXPECT_TRUE(cancel->is_raised());  // only start_queue lowers it
}

// Reads the state field of /proc/<pid>/stat; a missing file counts as gone, and so does the zombie
// state 'Z'. rfind finds the last ')' because the command name may itself hold ')'; for "42 (a) b)
// Z" the state is the character two after it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(RunDownload, ACancelIsNoticedWhileOnlyStandardOutputIsWritten) {
  // The fake writes only to stdout here, so the cancel must be noticed without stderr output. The
  // flag is raised after the second progress event, and the run must return within 20 s even
  // though the fake runs for a minute.
  std::string url = fake_link("slow2", "slow");
  std::chrono::steady_clock::time_point raised;
  std::thread canceller([&] {
    ASSERT_TRUE(env.app.wait_for_events("download-progress", 2));
    raised = std::chrono::steady_clock::now();
    cancel->raise();
  });
  auto result = run(url);
  auto returned = std::chrono::steady_clock::now();
  canceller.join();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Download đã bị huỷ.");
  EXPECT_TRUE(logs.has("info|Download cancelled: " + url));
  // Speed is the benchmark's to measure; this only catches a cancel that waits for the end,
  // which the fake reaches after a minute.
  EXPECT_LT(returned - raised, std::chrono::seconds(20));
  for (const auto& text : test::log_texts(env.app))
    EXPECT_EQ(text.rfind("stdout: ", 0), 0u) << text;

  // The helper in yt-dlp's group went down with it.
  auto pid_lines = test::read_lines(env.tools_dir() / "helper.pid");
  ASSERT_EQ(pid_lines.size(), 1u);
  pid_t helper = std::stoi(pid_lines[0]);
  EXPECT_TRUE(test::eventually([&] { return process_gone(helper); }));
}

TEST_F(RunDownload, ACancelAfterTheErrorStreamClosedStillStopsYtdlp) {
  // The fake closes stderr first, and the cancel still has to stop it.
  run_cancelled_after("stdout: stderr closed cl", fake_link("cl", "closed"));
  // Stopped before it could write its file.
  EXPECT_FALSE(fs::exists(file_for("cl")));
}

TEST_F(RunDownload, ACancelOnceYtdlpHasEndedLeavesTheDownloadFinished) {
  // Raised from inside the handling of yt-dlp's last line, once yt-dlp has exited: the runner
  // may or may not have seen the end yet, but a cancel no longer counts.
  env.app.on_event = [&](const test::RecordedEvent& event) {
    // The hook runs inside the reporting of yt-dlp's last line, waits until yt-dlp's pid is gone,
    // and only then raises the flag; the outcome must still be the finished file.
    if (event.payload != R"("stdout: last line win")") return;
    ASSERT_TRUE(test::eventually([&] {
      auto pid = test::read_lines(env.tools_dir() / "ytdlp.pid");
      return pid.size() == 1 && process_gone(std::stoi(pid[0]));
    }));
    cancel->raise();
  };
  auto outcome = run_full(fake_link("win", "window"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, file_for("win"));
  EXPECT_TRUE(fs::exists(file_for("win")));
  // The application's end waits for the readers of the streams the left process holds; let it
  // go, so that they end at once.
  env.release("win");
}

// The path printed at the end, which here lies in a subfolder, overrides the destination announced
// earlier.
TEST_F(RunDownload, TakesTheFileYtdlpReportsAtItsEnd) {
  auto result = run(fake_link("fin", "final"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, env.download_dir() / "sub" / "Final fin.mp4");
}

TEST_F(RunDownload, AResultCutShortIsAnErrorAndGoesWhenThisRunMadeIt) {
  // The fake leaves an incomplete file, so the run fails, removes that file along with the merge's
  // temporary file, and logs the path.
  auto made = run(fake_link("c1", "cut"));
  EXPECT_EQ(made, std::unexpected(std::string("File đã tải không đầy đủ.")));
  EXPECT_FALSE(fs::exists(file_for("c1")));
  // Nor does the merge's temporary file stay.
  EXPECT_FALSE(fs::exists(env.download_dir() / "Title c1.temp.mp4"));
  EXPECT_TRUE(logs.has("error|Downloaded file is not whole: " + file_for("c1").string()));
}

TEST_F(RunDownload, TheFolderSearchPassesOverFilesThatWereThereBefore) {
  // Both files exist before the run, so the search must not take "Old nf.mp4" even though its name
  // holds the id.
  std::ofstream(env.download_dir() / "Old nf.mp4") << "old";
  std::ofstream(env.download_dir() / "other.mp3") << "old";
  auto result = run(fake_link("nf", "nofile"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không tìm thấy file đã tải.");
  EXPECT_TRUE(fs::exists(env.download_dir() / "Old nf.mp4"));
}

TEST_F(RunDownload, ACancelRemovesWhatThisRunBeganUnderAFinalName) {
  fs::path old_file = env.download_dir() / "Old cv.mp4";
  std::ofstream(old_file) << "whole";
  // The cancel comes during conversion. Only the converted file this run created under a final
  // name is removed; the older file, the .part file and the format downloaded whole all stay.
  run_cancelled_after("stdout: converting cv", fake_link("cv", "convert"));
  EXPECT_FALSE(fs::exists(env.download_dir() / "Title cv.mp3"));
  // Announced as an output too, but there before the run: untouched. The partial file stays,
  // and so does a format downloaded whole.
  EXPECT_EQ(test::read_file(old_file), "whole");
  EXPECT_TRUE(fs::exists(env.download_dir() / "Title cv.m4a.part"));
  EXPECT_EQ(test::read_file(env.download_dir() / "Title cv.f1.mp4"), "video");
}

TEST_F(RunDownload, AFailureRemovesWhatThisRunCreatedUnderAFinalName) {
  fs::path old_file = env.download_dir() / "Old dk.m4a";
  std::ofstream(old_file) << "whole";
  // With mp3, the fake fails on a full disk. The cut-short m4a and the mp3 this run made are
  // removed, while the older m4a and the .part file are kept.
  auto result = run(fake_link("dk", "diskfull"), "mp3");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "yt-dlp kết thúc với mã lỗi.");
  // The format cut short under its name, and the post-processor's output, are gone.
  EXPECT_FALSE(fs::exists(env.download_dir() / "Title dk.m4a"));
  EXPECT_FALSE(fs::exists(env.download_dir() / "Title dk.mp3"));
  EXPECT_EQ(test::read_file(old_file), "whole");
  EXPECT_EQ(test::read_file(env.download_dir() / "Title dk.webm.part"), "half");
}

TEST_F(RunDownload, ACancelAfterYtdlpReportedItsFileKeepsThatFile) {
  // The fake reports its file and then lingers; a cancel raised after that report leaves the
  // reported mp3 in place.
  run_cancelled_after("stdout: lingering rp", fake_link("rp", "reported"));
  EXPECT_EQ(test::read_file(env.download_dir() / "Title rp.mp3"), "whole");
}

// ---- where the file goes ----

TEST(OutputPlace, BlankSettingsStandForTheDefaults) {
  // The defaults must have a folder, or the blank-folder cases could not tell the default apart
  // from an empty value.
  const AppSettings defaults = default_settings();
  ASSERT_FALSE(defaults.download_dir.empty());
  struct Case {
    std::string dir;
    std::string name_template;
    OutputPlace place;
  };
  // A folder or template that is empty or only whitespace takes the default, while a value with
  // other text is kept as written, surrounding spaces included.
  const Case cases[] = {
      {"/dl", "%(id)s.%(ext)s", {"/dl", "%(id)s.%(ext)s"}},
      {"", "", {defaults.download_dir, "%(title)s.%(ext)s"}},
      {" \t ", "%(id)s.%(ext)s", {defaults.download_dir, "%(id)s.%(ext)s"}},
      {"/dl", "  ", {"/dl", "%(title)s.%(ext)s"}},
      // A value that is not blank is taken as it is.
      {" /dl ", " x.%(ext)s", {" /dl ", " x.%(ext)s"}},
  };
  for (const auto& c : cases) {
    OutputPlace place = output_place(c.dir, c.name_template);
    EXPECT_EQ(place.download_dir, c.place.download_dir) << c.dir;
    EXPECT_EQ(place.filename_template, c.place.filename_template) << c.name_template;
  }
}

}  // namespace
}  // namespace vorin
