/*
 * Checks how one line of the downloader's output is read and handled. parse_output_line splits a
 * line into log text, an optional progress record and an optional destination path: DLPROG| lines
 * carry download progress, PP| lines carry a post-processing stage, and a "has already been
 * downloaded" notice means done. parse_percent reads the percent field. handle_output_line sends a
 * download-log event and then a download-progress event to the FakeApp, and it stores reported
 * files and destinations in an Announcements object that take_announced reads back.
 */
#include "services/download/output_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/download_support.hpp"

namespace vorin {
namespace {

using test::FakeApp;
namespace fs = std::filesystem;

// The progress expected from a DLPROG line: task t1, stage "downloading" and no message.
DownloadProgress downloading(std::optional<double> percent, std::optional<std::string> speed,
                             std::optional<std::string> eta) {
  return {"t1", "downloading", percent, std::move(speed), std::move(eta), std::nullopt};
}

// The progress expected from a PP line: no percent, speed or eta, only a stage chosen from the
// message and the message itself.
DownloadProgress postprocessing(std::string stage, std::string message) {
  return {"t1", std::move(stage), std::nullopt, std::nullopt, std::nullopt, std::move(message)};
}

// What every "has already been downloaded" line yields, whatever path it names: stage done at 100
// percent with a fixed message.
const DownloadProgress kAlreadyThere = {"t1",         "done",       100.0,
                                        std::nullopt, std::nullopt, "File đã tồn tại, bỏ qua."};

// A nullopt log_text means the line sends no log at all, unlike an empty line, which still logs
// "stdout: ".
struct LineCase {
  std::string line;
  std::optional<std::string> log_text;
  std::optional<DownloadProgress> progress;
  std::optional<std::string> destination;
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << "line " << ::testing::PrintToString(c.line);
}

class OutputLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(OutputLineTable, ReadsTheLine) {
  const LineCase& c = GetParam();
  // Every row is read as stdout of task t1, so each expected log starts with "stdout: ".
  OutputLine out = parse_output_line(c.line, "stdout", "t1");
  EXPECT_EQ(out.log_text, c.log_text);
  EXPECT_EQ(out.progress, c.progress);
  EXPECT_EQ(out.destination, c.destination);
}

// The rows pin these rules. The line is trimmed of blanks and "\r" before it is logged. DLPROG
// must open the line in capitals and have at least four fields; later ones are dropped, and a
// blank field becomes nullopt. The PP stage follows the message, but a capitalised
// "[EXTRACTAUDIO]" falls back to postprocessing. Between the MetadataParser markers nothing is
// told, and after the closing marker the rest is read as a line of its own. A destination needs
// exactly one blank before "Destination: ", and it keeps any "has already been downloaded" in its
// path.
INSTANTIATE_TEST_SUITE_P(
    RecordedLines, OutputLineTable,
    ::testing::Values(
        LineCase{"", "stdout: ", std::nullopt, std::nullopt},
        LineCase{"   \t", "stdout: ", std::nullopt, std::nullopt},
        LineCase{"[youtube] abc: Downloading webpage", "stdout: [youtube] abc: Downloading webpage",
                 std::nullopt, std::nullopt},
        LineCase{"DLPROG|  42.0%|1.50MiB/s|00:10", "stdout: DLPROG|  42.0%|1.50MiB/s|00:10",
                 downloading(42.0, "1.50MiB/s", "00:10"), std::nullopt},
        LineCase{"  DLPROG| 7.5%| 2KiB/s | 01:02  \r", "stdout: DLPROG| 7.5%| 2KiB/s | 01:02",
                 downloading(7.5, "2KiB/s", "01:02"), std::nullopt},
        LineCase{"DLPROG|N/A|1.50MiB/s|00:10", "stdout: DLPROG|N/A|1.50MiB/s|00:10",
                 downloading(std::nullopt, "1.50MiB/s", "00:10"), std::nullopt},
        LineCase{"DLPROG|N/A%|x|y", "stdout: DLPROG|N/A%|x|y", downloading(std::nullopt, "x", "y"),
                 std::nullopt},
        LineCase{"DLPROG|42.5%%|x|y", "stdout: DLPROG|42.5%%|x|y", downloading(42.5, "x", "y"),
                 std::nullopt},
        LineCase{"DLPROG|42.0 %|x|y", "stdout: DLPROG|42.0 %|x|y",
                 downloading(std::nullopt, "x", "y"), std::nullopt},
        LineCase{"DLPROG|3| |", "stdout: DLPROG|3| |", downloading(3.0, std::nullopt, std::nullopt),
                 std::nullopt},
        LineCase{"DLPROG|1|2|3|4|5", "stdout: DLPROG|1|2|3|4|5", downloading(1.0, "2", "3"),
                 std::nullopt},
        LineCase{"DLPROG|||", "stdout: DLPROG|||",
                 downloading(std::nullopt, std::nullopt, std::nullopt), std::nullopt},
        LineCase{"DLPROG|", "stdout: DLPROG|", std::nullopt, std::nullopt},
        LineCase{"DLPROG|1|2", "stdout: DLPROG|1|2", std::nullopt, std::nullopt},
        LineCase{"dlprog|1|2|3", "stdout: dlprog|1|2|3", std::nullopt, std::nullopt},
        LineCase{"x DLPROG|1|2|3", "stdout: x DLPROG|1|2|3", std::nullopt, std::nullopt},
        LineCase{"PP|", "stdout: PP|", postprocessing("postprocessing", ""), std::nullopt},
        LineCase{"PP|[Merger] Merging formats into \"a.mp4\"",
                 "stdout: PP|[Merger] Merging formats into \"a.mp4\"",
                 postprocessing("merging", "[Merger] Merging formats into \"a.mp4\""),
                 std::nullopt},
        LineCase{"PP|  [ExtractAudio] Destination: a.mp3 ",
                 "stdout: PP|  [ExtractAudio] Destination: a.mp3",
                 postprocessing("converting", "[ExtractAudio] Destination: a.mp3"), std::nullopt},
        LineCase{"PP|extract then merger", "stdout: PP|extract then merger",
                 postprocessing("merging", "extract then merger"), std::nullopt},
        LineCase{"PP|[EXTRACTAUDIO] x", "stdout: PP|[EXTRACTAUDIO] x",
                 postprocessing("postprocessing", "[EXTRACTAUDIO] x"), std::nullopt},
        LineCase{"PP|MoveFiles startedPP|MoveFiles finished",
                 "stdout: PP|MoveFiles startedPP|MoveFiles finished",
                 postprocessing("postprocessing", "MoveFiles startedPP|MoveFiles finished"),
                 std::nullopt},
        // The steps of the parser that cuts the file name's fields are told nothing, whatever
        // the title holds; after its end comes the next line.
        LineCase{"PP|MetadataParser started[MetadataParser] Parsed vorin_field_1 from "
                 "'%(title)S': 'extract merger'",
                 std::nullopt, std::nullopt, std::nullopt},
        LineCase{"[MetadataParser] Parsed vorin_rest_1 from '%(vorin_field_1)s': 'has already "
                 "been downloaded'",
                 std::nullopt, std::nullopt, std::nullopt},
        LineCase{"PP|MetadataParser finished[download] Destination: /d/a.m4a",
                 "stdout: [download] Destination: /d/a.m4a", std::nullopt, "/d/a.m4a"},
        LineCase{"PP|MetadataParser finished[download] /d/a.mp4 has already been downloaded",
                 "stdout: [download] /d/a.mp4 has already been downloaded", kAlreadyThere,
                 std::nullopt},
        LineCase{"PP|MetadataParser finished", std::nullopt, std::nullopt, std::nullopt},
        // The runner's own report of the finished file is no log line.
        LineCase{"DLFILE|/d/a.mp4", std::nullopt, std::nullopt, std::nullopt},
        // A parse of another field is a line like any other.
        LineCase{"[MetadataParser] Parsed title from 'x': 'y'",
                 "stdout: [MetadataParser] Parsed title from 'x': 'y'", std::nullopt, std::nullopt},
        LineCase{"[download] /d/a.mp4 has already been downloaded",
                 "stdout: [download] /d/a.mp4 has already been downloaded", kAlreadyThere,
                 std::nullopt},
        LineCase{"DLPROG|1|2|has already been downloaded",
                 "stdout: DLPROG|1|2|has already been downloaded",
                 downloading(1.0, "2", "has already been downloaded"), std::nullopt},
        LineCase{"PP|has already been downloaded", "stdout: PP|has already been downloaded",
                 postprocessing("postprocessing", "has already been downloaded"), std::nullopt},
        LineCase{"[download] Destination:   /d/b has already been downloaded ",
                 "stdout: [download] Destination:   /d/b has already been downloaded", std::nullopt,
                 "/d/b has already been downloaded"},
        LineCase{"[download] Destination: /d/Title abc.f137.mp4",
                 "stdout: [download] Destination: /d/Title abc.f137.mp4", std::nullopt,
                 "/d/Title abc.f137.mp4"},
        // Trimmed, the blank after the colon is gone, so this is no destination line.
        LineCase{"[download] Destination: ", "stdout: [download] Destination:", std::nullopt,
                 std::nullopt},
        LineCase{"[download]  Destination: /d/x", "stdout: [download]  Destination: /d/x",
                 std::nullopt, std::nullopt}));

struct PercentCase {
  std::string text;
  std::optional<double> percent;
};

void PrintTo(const PercentCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class PercentTable : public ::testing::TestWithParam<PercentCase> {};

// The text is streamed into the failure message, since EXPECT_EQ shows only the two optional
// results.
TEST_P(PercentTable, ReadsPlainDecimalNumbersOnly) {
  EXPECT_EQ(parse_percent(GetParam().text), GetParam().percent) << GetParam().text;
}

// A number may have a sign, a fraction and an exponent, with leading blanks and any count of
// trailing "%" signs, but nothing after them; inf, NaN and hex are refused, and "1e-400"
// underflows to 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, PercentTable,
    ::testing::Values(PercentCase{"42.0%", 42.0}, PercentCase{"  42.0%", 42.0},
                      PercentCase{"100%%", 100.0}, PercentCase{".5", 0.5}, PercentCase{"5.", 5.0},
                      PercentCase{"+3", 3.0}, PercentCase{"-1e2", -100.0},
                      PercentCase{"2.5E-1", 0.25}, PercentCase{"1e+2%", 100.0},
                      PercentCase{"1e-400", 0.0}, PercentCase{"", std::nullopt},
                      PercentCase{"%", std::nullopt}, PercentCase{".", std::nullopt},
                      PercentCase{"+", std::nullopt}, PercentCase{"1e", std::nullopt},
                      PercentCase{"e5", std::nullopt}, PercentCase{"1.2.3", std::nullopt},
                      PercentCase{"4 2", std::nullopt}, PercentCase{"inf", std::nullopt},
                      PercentCase{"NaN", std::nullopt}, PercentCase{"0x10", std::nullopt},
                      PercentCase{"N/A", std::nullopt}, PercentCase{"42%x", std::nullopt}));

// Out-of-range values pass the syntax check and are kept as infinities rather than refused.
TEST(Percent, HugeValuesBecomeInfinite) {
  auto huge = parse_percent("1e400");
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(*huge) && *huge > 0);
  auto negative = parse_percent("-" + std::string(400, '9'));
  ASSERT_TRUE(negative.has_value());
  EXPECT_TRUE(std::isinf(*negative) && *negative < 0);
}

// Each test gets a fresh FakeApp that records the events sent and its own Announcements; stored()
// reads the last destination through take_announced.
class HandleOutputLine : public ::testing::Test {
 protected:
  FakeApp app;
  Announcements last;

  std::optional<fs::path> stored() { return take_announced(last).last_destination; }
};

// The payload of the log event is a JSON string, and the progress follows it as JSON with null for
// absent fields.
TEST_F(HandleOutputLine, SendsTheLogBeforeTheProgress) {
  handle_output_line("PP|[Merger] Merging formats into \"a.mp4\"", "stdout", "t1", app, last);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "download-log");
  EXPECT_EQ(events[0].payload, R"("stdout: PP|[Merger] Merging formats into \"a.mp4\"")");
  EXPECT_EQ(events[1].name, "download-progress");
  EXPECT_EQ(events[1].payload,
            R"({"task_id":"t1","stage":"merging","percent":null,"speed":null,"eta":null,)"
            R"("message":"[Merger] Merging formats into \"a.mp4\""})");
}

TEST_F(HandleOutputLine, ErrorStreamLinesCarryTheirSource) {
  handle_output_line("DLPROG| 42.0%|1.50MiB/s|00:10", "stderr", "t1", app, last);
  // A blank line still logs as "stderr: " but yields no progress, so the two lines give three
  // events.
  handle_output_line("  ", "stderr", "t1", app, last);
  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, R"("stderr: DLPROG| 42.0%|1.50MiB/s|00:10")");
  EXPECT_EQ(events[1].payload,
            R"({"task_id":"t1","stage":"downloading","percent":42.0,"speed":"1.50MiB/s",)"
            R"("eta":"00:10","message":null})");
  EXPECT_EQ(events[2].payload, R"("stderr: ")");
}

// The task id in the payload is the one passed in, t9, whatever path the line names.
TEST_F(HandleOutputLine, AlreadyDownloadedSendsDone) {
  handle_output_line("[download] x.mp4 has already been downloaded", "stdout", "t9", app, last);
  auto progress = app.events_named("download-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload,
            R"({"task_id":"t9","stage":"done","percent":100.0,"speed":null,"eta":null,)"
            R"("message":"File đã tồn tại, bỏ qua."})");
}

// The DLFILE line on stdout sends no event but sets final_path, and the already-downloaded path is
// added to a list. The same text on stderr is only logged and changes no path.
TEST_F(HandleOutputLine, RecordsTheFilesYtdlpReportsWithoutTellingTheRunnersOwnLine) {
  handle_output_line("DLFILE|/d/a b.mp4", "stdout", "t1", app, last);
  EXPECT_EQ(app.events().size(), 0u);
  handle_output_line("[download] /d/a b.f1.m4a has already been downloaded", "stdout", "t1", app,
                     last);
  // Another program's line on the error stream is told as it is.
  handle_output_line("DLFILE|/d/c.mp4", "stderr", "t1", app, last);
  AnnouncedFiles files = take_announced(last);
  EXPECT_EQ(files.final_path, fs::path("/d/a b.mp4"));
  EXPECT_EQ(files.already_downloaded, std::vector<fs::path>{"/d/a b.f1.m4a"});
  auto logs = app.events_named("download-log");
  // Two logs: the already-downloaded line and the stderr DLFILE line; the stdout DLFILE line sent
  // none.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].payload, R"("stderr: DLFILE|/d/c.mp4")");
}

// A destination is stored only when the path or its parent folder exists, and a destination line
// sends no progress.
TEST_F(HandleOutputLine, StoresDestinationsWhoseFolderOrFileExists) {
  fs::path folder = app.root() / "out";
  fs::create_directories(folder);
  // Only the folder exists here; the file named does not.
  std::string pending = (folder / "Title abc.f137.mp4").string();

  handle_output_line("[download] Destination: " + pending, "stdout", "t1", app, last);
  EXPECT_EQ(stored(), fs::path(pending));
  EXPECT_EQ(app.events_named("download-progress").size(), 0u);

  // Neither the folder nor the path exists: the earlier value stays.
  std::string nowhere = (app.root() / "missing" / "x.mp4").string();
  handle_output_line("[download] Destination: " + nowhere, "stdout", "t1", app, last);
  EXPECT_EQ(stored(), fs::path(pending));

  // An existing folder named as the destination itself.
  handle_output_line("[download] Destination: " + folder.string(), "stderr", "t1", app, last);
  EXPECT_EQ(stored(), folder);

  // A bare name that does not exist has no parent folder to test.
  handle_output_line("[download] Destination: no-such-file-here.mp4", "stdout", "t1", app, last);
  EXPECT_EQ(stored(), folder);
}

TEST_F(HandleOutputLine, DropsTheDestinationWhenItsLockIsPoisoned) {
  // Leaving the scope of the guard from last.lock() by an exception leaves the lock poisoned, as
  // the test's name has it. The next line is still logged, but its destination is dropped, so
  // stored() finds nullopt although app.root() exists.
  try {
    auto held = last.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  handle_output_line("[download] Destination: " + app.root().string(), "stdout", "t1", app, last);
  EXPECT_EQ(stored(), std::nullopt);
  // The log is sent once all the same.
  EXPECT_EQ(app.events_named("download-log").size(), 1u);
}

}  // namespace
}  // namespace vorin
