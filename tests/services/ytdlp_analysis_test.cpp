/*
 * Checks how a yt-dlp analysis turns a video link into a VideoInfo or into a message for the user.
 * Table tests feed analysis_error_text sample error streams: the first line that matches a known
 * kind (private, unavailable, invalid link, age check) picks the text, and anything else is
 * reported as the first line after a fixed prefix. A second table checks video_info_from_metadata
 * member by member against fallback values. AnalyzeWithYtdlp runs analyze_with_ytdlp on the yt-dlp
 * script of a DownloadEnv tools folder, reading the arguments back from last-args.txt and the log
 * through LogCapture. The last group drives the analyze_video command directly and through the
 * dispatcher, covering readiness, a poisoned lock, argument checks and the background task that
 * replies.
 */
#include "services/download/ytdlp_analysis.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/dispatcher.hpp"
#include "commands/download_commands.hpp"
#include "support/case_name.hpp"
#include "support/download_support.hpp"

namespace vorin {
namespace {

using test::PrintTo;

using test::DownloadEnv;
using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Texts for the four recognised kinds of failure; the rows below compare against these exact
// strings.
constexpr const char* kPrivate = "Video này là private hoặc bị giới hạn truy cập.";
constexpr const char* kUnavailable = "Video không khả dụng (đã bị xoá hoặc bị chặn khu vực).";
constexpr const char* kInvalidUrl = "Link không hợp lệ. Vui lòng kiểm tra lại URL.";
constexpr const char* kAge = "Video yêu cầu xác minh tuổi, không hỗ trợ hiện tại.";

// Neither this 404 line nor the refused-connection line below matches a known kind, so each comes
// back whole after the unknown-error prefix, with its newline cut.
const std::string k404Line =
    "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused "
    "by <HTTPError 404: 'File not found'>); please report this issue on  "
    "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
    "Confirm you are on the latest version using  yt-dlp -U";
const std::string kRefusedLine =
    "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection "
    "refused> (caused by URLError(ConnectionRefusedError(111, 'Connection refused')))";

// One row: the stream yt-dlp wrote, the text expected back, and the link the user gave, which
// defaults to an address holding none of the words the rows test for.
struct ErrorCase {
  std::string error_output;
  std::string text;
  std::string link = "https://video.test/watch?v=abc";
};

// The start of the error output is enough to tell the cases apart.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  // Sixty characters are enough to tell rows apart while keeping long rows such as the 404 line
  // readable; "..." marks a cut.
  constexpr std::size_t kShown = 60;
  *out << "error output " << ::testing::PrintToString(c.error_output.substr(0, kShown))
       << (c.error_output.size() > kShown ? "..." : "");
}

class AnalysisErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// The row's link is passed too, so rows can check that words inside the link never select a kind.
TEST_P(AnalysisErrorTable, MapsTheFirstMatchingLine) {
  EXPECT_EQ(analysis_error_text(GetParam().error_output, GetParam().link), GetParam().text);
}

// The fallback text: the fixed prefix followed by one line of the stream, exactly as it stands.
std::string unknown(const std::string& line) { return "Không thể lấy thông tin video: " + line; }

// Matching ignores ASCII case, as the upper-case rows show. Within one line "private" beats
// "unavailable", yet an earlier matching line decides before any later one. For the fallback the
// first line is used even when it is only a warning; an empty stream gives "unknown error", a
// stream starting with a newline gives an empty line, a trailing carriage return is cut, and
// spaces around the text are kept.
INSTANTIATE_TEST_SUITE_P(
    ErrorStreams, AnalysisErrorTable,
    ::testing::Values(
        ErrorCase{"ERROR: [youtube] x: Private video. Sign in\n", kPrivate},
        ErrorCase{"ERROR: THIS VIDEO IS PRIVATE", kPrivate},
        ErrorCase{"WARNING: harmless\nERROR: Video unavailable\n", kUnavailable},
        ErrorCase{"ERROR: This video is not available in your country", kUnavailable},
        ErrorCase{"ERROR: private and unavailable", kPrivate},
        // An earlier line wins even over a higher row: "unavailable" first beats "private" after.
        ErrorCase{"ERROR: unavailable\nERROR: private\n", kUnavailable},
        ErrorCase{"ERROR: 'x' is not a valid URL.", kInvalidUrl},
        ErrorCase{"ERROR: Sign in to confirm your age", kAge},
        ErrorCase{"ERROR: inappropriate for some users", kAge},
        ErrorCase{"ERROR: This video is age-restricted", kAge},
        ErrorCase{"ERROR: AGE restricted content", kAge},
        // "age" counts only as a whole word: words holding it fall through to the later rules.
        ErrorCase{"ERROR: the page said no",
                  "Không thể lấy thông tin video: ERROR: the page said no"},
        ErrorCase{"ERROR: unsupported message",
                  "Không thể lấy thông tin video: ERROR: unsupported message"},
        ErrorCase{"ERROR: stages and ages2",
                  "Không thể lấy thông tin video: ERROR: stages and ages2"},
        // Neither the link, as typed or as yt-dlp found it, nor the video's id is an age check.
        ErrorCase{"ERROR: Unsupported URL: http://h.test/plain.html?age=18",
                  unknown("ERROR: Unsupported URL: http://h.test/plain.html?age=18"),
                  "http://h.test/plain.html?age=18"},
        ErrorCase{"ERROR: Unsupported URL: http://h.test/Age/plain.html",
                  unknown("ERROR: Unsupported URL: http://h.test/Age/plain.html"),
                  "http://h.test/Age/plain.html"},
        ErrorCase{"ERROR: Unsupported URL: http://h.test/age/",
                  unknown("ERROR: Unsupported URL: http://h.test/age/"), "h.test/age"},
        ErrorCase{"ERROR: 'h.test/x?age=1' is not a valid URL", kInvalidUrl, "h.test/x?age=1"},
        ErrorCase{"ERROR: cannot read h test?age=1 here",
                  unknown("ERROR: cannot read h test?age=1 here"), "h test?age=1"},
        ErrorCase{"ERROR: [generic] age: Unable to extract video data",
                  unknown("ERROR: [generic] age: Unable to extract video data")},
        ErrorCase{"WARNING: [site:tab] x-age-1: nothing here\nERROR: no video",
                  unknown("WARNING: [site:tab] x-age-1: nothing here")},
        // The message itself still counts, with an id, a link or a web address around it.
        ErrorCase{"ERROR: [youtube] age: Sign in to confirm your age. This video may be "
                  "inappropriate for some users.",
                  kAge},
        ErrorCase{"ERROR: [generic] x: age check at http://h.test/?age=1", kAge,
                  "http://h.test/?age=1"},
        // Words before the first colon are no id.
        ErrorCase{"ERROR: [youtube] Sign in to confirm your age: x", kAge},
        // What Debian's yt-dlp 2023.03.04 writes for a 404 and for a refused connection.
        ErrorCase{k404Line + "\n", "Không thể lấy thông tin video: " + k404Line},
        ErrorCase{kRefusedLine + "\n", "Không thể lấy thông tin video: " + kRefusedLine},
        ErrorCase{kRefusedLine + "\nERROR: Sign in to confirm your age\n", kAge},
        ErrorCase{"ERROR: Unsupported URL: x\r\nsecond line\r\n",
                  "Không thể lấy thông tin video: ERROR: Unsupported URL: x"},
        ErrorCase{"", "Không thể lấy thông tin video: unknown error"},
        ErrorCase{"\nERROR: boom", "Không thể lấy thông tin video: "},
        ErrorCase{"\n", "Không thể lấy thông tin video: "},
        ErrorCase{"  Boom  \n", "Không thể lấy thông tin video:   Boom  "},
        // Full lower-casing turns the dotted capital I into two code points, so no match.
        ErrorCase{"ERROR: PRİVATE", "Không thể lấy thông tin video: ERROR: PRİVATE"}));

// name labels the instance through test::CaseName; metadata is JSON text parsed before the call.
struct MetadataCase {
  std::string name;
  std::string metadata;
  VideoInfo video;
};

class MetadataTable : public ::testing::TestWithParam<MetadataCase> {};

// The link passed here is what webpage_url falls back to, which is why kFallbacks carries it.
TEST_P(MetadataTable, FallsBackMemberByMember) {
  auto value = nlohmann::json::parse(GetParam().metadata);
  EXPECT_EQ(video_info_from_metadata(value, "https://link.test/x"), GetParam().video);
}

// Every member at its fallback: empty id and thumbnail, no duration, placeholder title and
// channel, and the passed link as webpage_url.
const VideoInfo kFallbacks = {"",           "Unknown title",   "",
                              std::nullopt, "Unknown channel", "https://link.test/x"};

// Copies kFallbacks and lets a row change just the members its JSON supplies, so each row states
// only its difference.
VideoInfo with(std::function<void(VideoInfo&)> change) {
  VideoInfo video = kFallbacks;
  change(video);
  return video;
}

// A value that is not an object gives all fallbacks. A null thumbnail falls back to the last entry
// of thumbnails, and only when that entry's url is a string; earlier entries are not tried.
// duration takes any JSON number, integer 212 becoming 212.0, but not text. uploader fills channel
// only when channel is absent; an empty channel is kept. Members of the wrong JSON kind count as
// absent.
INSTANTIATE_TEST_SUITE_P(
    Members, MetadataTable,
    ::testing::Values(
        MetadataCase{"NotAnObject", "null", kFallbacks},
        MetadataCase{"AnArray", R"([{"id":"a"}])", kFallbacks},
        MetadataCase{"Complete",
                     R"({"id":"a","title":"T","thumbnail":"th","duration":12.5,"channel":"C",)"
                     R"("uploader":"U","webpage_url":"https://w.test/a"})",
                     VideoInfo{"a", "T", "th", 12.5, "C", "https://w.test/a"}},
        MetadataCase{"LastThumbnail",
                     R"({"thumbnail":null,"thumbnails":[{"url":"a"},{"url":"b"}]})",
                     with([](VideoInfo& v) { v.thumbnail = "b"; })},
        MetadataCase{"EmptyThumbnails", R"({"thumbnails":[]})", kFallbacks},
        MetadataCase{"LastThumbnailWithoutText", R"({"thumbnails":[{"url":"a"},{"url":3}]})",
                     kFallbacks},
        MetadataCase{"IntegerDuration", R"({"duration":212})",
                     with([](VideoInfo& v) { v.duration = 212.0; })},
        MetadataCase{"TextDuration", R"({"duration":"212"})", kFallbacks},
        MetadataCase{"Uploader", R"({"uploader":"U"})",
                     with([](VideoInfo& v) { v.channel = "U"; })},
        MetadataCase{"EmptyChannel", R"({"channel":"","uploader":"U"})",
                     with([](VideoInfo& v) { v.channel = ""; })},
        MetadataCase{"WrongKinds", R"({"id":1,"title":null,"channel":[],"webpage_url":{}})",
                     kFallbacks}),
    test::CaseName());

// Each test gets a fresh DownloadEnv whose yt-dlp answers according to the link and writes the
// arguments it got, one per line, to last-args.txt; the file exists only once a run has started.
class AnalyzeWithYtdlp : public ::testing::Test {
 protected:
  std::expected<VideoInfo, std::string> analyze(const std::string& link) {
    return analyze_with_ytdlp(link, env.tools_dir() / "yt-dlp");
  }
  std::vector<std::string> last_args() {
    return test::read_lines(env.tools_dir() / "last-args.txt");
  }

  // LogCapture collects the lines logged during the test as "level|message".
  DownloadEnv env{"fake-analyze.sh"};
  LogCapture logs;
};

TEST_F(AnalyzeWithYtdlp, ReadsTheRecordOfATrimmedLink) {
  // Spaces and the newline around the link are trimmed before it is passed on; the escaped quotes
  // in the title show the output is parsed as JSON.
  auto video = analyze("  https://video.test/watch?v=abc \n");
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_EQ(*video, (VideoInfo{"abc", "A \"quoted\" title", "https://img.test/b.jpg", 212.0,
                               "Someone", "https://video.test/watch?v=abc"}));
  // "--" ends option parsing, so whatever the user typed is handed to yt-dlp as a link and never
  // as an option, as the next test shows with "--version".
  EXPECT_THAT(last_args(),
              ElementsAre("--dump-json", "--no-playlist", "--", "https://video.test/watch?v=abc"));
}

TEST_F(AnalyzeWithYtdlp, ALinkLikeAnOptionStaysALink) {
  auto video = analyze("--version");
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_THAT(last_args(), ElementsAre("--dump-json", "--no-playlist", "--", "--version"));
}

TEST_F(AnalyzeWithYtdlp, ABlankLinkStartsNothing) {
  auto video = analyze(" \t ");
  ASSERT_FALSE(video.has_value());
  // A blank link fails before any process starts, so no argument record appears.
  EXPECT_EQ(video.error(), "URL is empty");
  EXPECT_FALSE(fs::exists(env.tools_dir() / "last-args.txt"));
}

TEST_F(AnalyzeWithYtdlp, WarningsOnASuccessfulRunAreIgnored) {
  auto video = analyze("https://video.test/warned");
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_EQ(video->id, "abc");
  // What a successful run writes beside its JSON leaves no log line and does not turn the run into
  // a failure.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(AnalyzeWithYtdlp, AFailedRunIsMappedAndRecorded) {
  auto video = analyze(" https://video.test/private ");
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(video.error(), kPrivate);
  // The log gets the trimmed link and the whole error stream, warning included, while the user
  // text comes from the mapping of that stream.
  EXPECT_THAT(logs.lines(),
              ElementsAre("warning|analyze_video failed for https://video.test/private: "
                          "WARNING: [youtube] falling back\nERROR: [youtube] abc: Private video. "
                          "Sign in if you've been granted access"));
}

TEST_F(AnalyzeWithYtdlp, ASilentFailureIsUnknown) {
  auto video = analyze("https://video.test/silent-failure");
  ASSERT_FALSE(video.has_value());
  // A failed run with no error output reaches the empty-stream case of analysis_error_text.
  EXPECT_EQ(video.error(), "Không thể lấy thông tin video: unknown error");
}

TEST_F(AnalyzeWithYtdlp, OutputThatIsNotOneValueCannotBeParsed) {
  // Both empty output and two JSON objects fail to parse; the second names trailing characters, so
  // the output must be exactly one JSON value.
  for (const char* link : {"https://video.test/empty-output", "https://video.test/two-objects"}) {
    auto video = analyze(link);
    ASSERT_FALSE(video.has_value()) << link;
    EXPECT_THAT(video.error(), StartsWith("Cannot parse yt-dlp output: ")) << link;
  }
  EXPECT_THAT(analyze("https://video.test/two-objects").error(), HasSubstr("trailing characters"));
}

TEST_F(AnalyzeWithYtdlp, AMissingProgramIsALaunchError) {
  fs::remove(env.tools_dir() / "yt-dlp");
  auto video = analyze("https://video.test/x");
  ASSERT_FALSE(video.has_value());
  // A missing program is reported as a launch error with errno 2 rather than mapped through the
  // error table.
  EXPECT_EQ(video.error(), "yt-dlp launch error: No such file or directory (os error 2)");
}

// ---- the command ----

TEST(AnalyzeVideo, RefusesWhileYtdlpIsNotReady) {
  // The second argument leaves yt-dlp not ready, so the command answers before launching anything
  // and no argument record appears.
  DownloadEnv env{"fake-analyze.sh", false};
  auto video = analyze_video(*env.state, "https://video.test/x");
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(video.error(), "yt-dlp chưa sẵn sàng. Kiểm tra lại cài đặt tools.");
  EXPECT_FALSE(fs::exists(env.tools_dir() / "last-args.txt"));
}

TEST(AnalyzeVideo, APoisonedToolStatusHasItsOwnText) {
  DownloadEnv env{"fake-analyze.sh"};
  // Throwing while the guard is held poisons tool_status; the later call must report that state
  // with its own text.
  try {
    auto held = env.state->tool_status.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto video = analyze_video(*env.state, "https://video.test/x");
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(video.error(), "ToolStatus lock error: poisoned lock: another task failed inside");
}

TEST(AnalyzeVideo, AnswersThroughTheDispatcherOnceYtdlpHasEnded) {
  DownloadEnv env{"fake-analyze.sh"};
  // The reply is the VideoInfo written as JSON in member order, duration as 212.0; an analysis
  // emits no events.
  auto result = test::dispatch(env.app, "analyze_video", {{"url", "https://video.test/x"}});
  ASSERT_TRUE(result.handled && result.answered);
  ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
  EXPECT_EQ(
      *result.reply,
      R"({"id":"abc","title":"A \"quoted\" title","thumbnail":"https://img.test/b.jpg",)"
      R"("duration":212.0,"channel":"Someone","webpage_url":"https://video.test/watch?v=abc"})");
  EXPECT_TRUE(env.app.events().empty());
}

TEST(AnalyzeVideo, RunsOffTheDispatchingThread) {
  DownloadEnv env{""};
  // A yt-dlp that waits until the test lets it go.
  fs::path gate = env.app.root() / "gate";
  // This yt-dlp polls every 20 ms until the gate file exists, then prints null, which yields the
  // fallback record.
  test::write_script(env.tools_dir() / "yt-dlp", "#!/bin/sh\nwhile [ ! -e '" + gate.string() +
                                                     "' ]; do sleep 0.02; done\necho null\n");
  auto answered = std::make_shared<std::atomic<bool>>(false);
  CommandMessage message{"analyze_video",
                         {{"url", "https://video.test/x"}},
                         [answered](CommandReply) { answered->store(true); }};
  // invoke_handler returns once the work is handed off, so no reply exists while yt-dlp waits;
  // creating the gate lets it end, and join_tasks waits for the background task that replies.
  EXPECT_TRUE(invoke_handler(env.app, message));
  EXPECT_FALSE(answered->load());
  std::ofstream(gate).put('x');
  env.app.join_tasks();
  EXPECT_TRUE(answered->load());
}

struct ArgumentCase {
  nlohmann::json args;
  std::string error;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << "arguments " << c.args.dump(); }

class AnalyzeVideoArguments : public ::testing::TestWithParam<ArgumentCase> {};

// The absent argument record proves argument errors are answered before yt-dlp is launched.
TEST_P(AnalyzeVideoArguments, AreCheckedBeforeYtdlpRuns) {
  DownloadEnv env{"fake-analyze.sh"};
  auto result = test::dispatch(env.app, "analyze_video", GetParam().args);
  ASSERT_TRUE(result.handled && result.answered);
  ASSERT_FALSE(result.reply.has_value());
  EXPECT_EQ(result.reply.error(), GetParam().error);
  EXPECT_FALSE(fs::exists(env.tools_dir() / "last-args.txt"));
}

// Keys are matched with case, so "URL" counts as missing; a wrong type gets the JSON reader's own
// type message.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AnalyzeVideoArguments,
    ::testing::Values(
        ArgumentCase{nlohmann::json::object(),
                     "invalid args `url` for command `analyze_video`: command analyze_video "
                     "missing required key url"},
        ArgumentCase{{{"url", 5}},
                     "invalid args `url` for command `analyze_video`: invalid type: integer `5`, "
                     "expected a string"},
        ArgumentCase{{{"URL", "https://video.test/x"}},
                     "invalid args `url` for command `analyze_video`: command analyze_video "
                     "missing required key url"}));

}  // namespace
}  // namespace vorin
