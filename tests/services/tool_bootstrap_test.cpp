#include "services/tool_bootstrap.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/files.hpp"
#include "services/settings_store.hpp"
#include "support/download_support.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;
using test::LogCapture;
using test::read_file;
using test::write_script;
using namespace std::chrono_literals;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Bootstrap : public ::testing::Test {
 protected:
  fs::path bundled(const std::string& name) const {
    return app.resource_dir() / "resources" / "bin" / name;
  }
  fs::path tools() const { return app.data_dir() / "tools"; }
  void bundle_both(const std::string& ytdlp_body = "echo 2025.01.15",
                   const std::string& ffmpeg_body = "echo 'ffmpeg version 6.0'; echo more") {
    write_script(bundled("yt-dlp"), "#!/bin/sh\n" + ytdlp_body + "\n");
    write_script(bundled("ffmpeg"), "#!/bin/sh\n" + ffmpeg_body + "\n");
    write_script(bundled("ffprobe"), "#!/bin/sh\necho 'ffprobe version 6.0'\n");
  }
  FakeApp app;
};

TEST_F(Bootstrap, FirstStartCopiesProbesAndWritesToolsJson) {
  bundle_both();
  auto status = bootstrap_tools(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status,
            (ToolStatus{"2025.01.15", true, "ffmpeg version 6.0", true, tools().string()}));
  EXPECT_EQ(read_file(tools() / "tools.json"),
            "{\n  \"yt_dlp_version\": \"2025.01.15\",\n  \"yt_dlp_ready\": true,\n  "
            "\"ffmpeg_version\": \"ffmpeg version 6.0\",\n  \"ffmpeg_ready\": true,\n  "
            "\"tools_dir\": \"" +
                tools().string() + "\"\n}");
  // Written through temporary files that do not stay behind.
  EXPECT_EQ(names_in(tools()),
            (std::vector<std::string>{"ffmpeg", "ffprobe", "probes.json", "tools.json", "yt-dlp"}));
}

TEST_F(Bootstrap, CopiedToolIsExecutableWhateverTheBundledMode) {
  bundle_both();
  ::chmod(bundled("yt-dlp").c_str(), 0644);
  auto status = bootstrap_tools(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->yt_dlp_version, "2025.01.15");
  EXPECT_EQ(fs::status(tools() / "yt-dlp").permissions(), static_cast<fs::perms>(0755));
}

TEST_F(Bootstrap, ProbeStoppedAtItsLimitFailsAndIsLogged) {
  bundle_both("exec sleep 300");
  LogCapture log;
  // Seconds, for the ffmpeg probe that runs beside it must answer within the same limit.
  auto status = bootstrap_tools(app, 3s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status,
            (ToolStatus{std::nullopt, false, "ffmpeg version 6.0", true, tools().string()}));
  EXPECT_TRUE(log.has("warning|yt-dlp did not answer its version probe within 3 s and was stopped"))
      << fmt::format("{}", fmt::join(log.lines(), "\n"));
}

// A probe keeps a mebibyte of each stream but reads all of it, so a program that prints far
// more than a pipe holds still ends and answers.
TEST_F(Bootstrap, AProbeKeepsAMebibyteOfEachStreamAndReadsOn) {
  bundle_both("echo 2025.01.15", "head -c 3000000 /dev/zero | tr '\\0' e >&2");
  auto status = bootstrap_tools(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (ToolStatus{"2025.01.15", true, std::string(1024 * 1024, 'e'), true,
                                 tools().string()}));
}

// Each fake waits until it sees that the other one has started, so one after the other the
// first would wait in vain until its limit.
TEST_F(Bootstrap, BothProbesRunAtOnce) {
  auto waits_for = [&](const std::string& own, const std::string& other, const std::string& out) {
    return fmt::format("touch '{0}/{1}'\nwhile [ ! -e '{0}/{2}' ]; do sleep 0.01; done\necho '{3}'",
                       app.root().native(), own, other, out);
  };
  bundle_both(waits_for("ytdlp-started", "ffmpeg-started", "2025.01.15"),
              waits_for("ffmpeg-started", "ytdlp-started", "ffmpeg version 6.0"));
  auto status = bootstrap_tools(app, 10s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->yt_dlp_ready);
  EXPECT_TRUE(status->ffmpeg_ready);
}

// A start killed while it copies leaves either no tool or the whole tool, never a part that a
// later start would take for installed.
TEST_F(Bootstrap, KillDuringTheCopyNeverLeavesAPartialTool) {
  // Nine chunks a tool, copied one tool after the other.
  const std::string padding(512 << 10, '#');
  bundle_both("echo 2025.01.15\nexit 0\n" + padding,
              "echo 'ffmpeg version 6.0'\nexit 0\n" + padding);
  const std::string ytdlp = read_file(bundled("yt-dlp"));
  const std::string ffmpeg = read_file(bundled("ffmpeg"));
  using enum platform::WriteStep;
  const test::WriteStop stops[] = {
      {chunk_written, 1}, {chunk_written, 4}, {renaming, 1}, {chunk_written, 14}, {renaming, 2}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(::testing::Message()
                 << "stopped at " << (stop.step == renaming ? "rename " : "chunk ") << stop.count);
    fs::remove_all(tools());
    ASSERT_TRUE(test::kill_during_write([&] { (void)bootstrap_tools(app); }, stop));
    for (const auto& [name, whole] : {std::pair{"yt-dlp", &ytdlp}, std::pair{"ffmpeg", &ffmpeg}}) {
      if (fs::exists(tools() / name)) {
        EXPECT_EQ(read_file(tools() / name), *whole) << name;
      }
    }
    auto left = names_in(tools());
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& name) {
      return name.starts_with(".");
    })) << "the unfinished copy is there";
    // The next start removes it and completes the installation.
    EXPECT_TRUE(platform::remove_unfinished_writes(tools()));
    auto status = bootstrap_tools(app);
    EXPECT_TRUE(status && status->yt_dlp_ready && status->ffmpeg_ready);
    EXPECT_EQ(names_in(tools()), (std::vector<std::string>{"ffmpeg", "ffprobe", "probes.json",
                                                           "tools.json", "yt-dlp"}));
    EXPECT_EQ(read_file(tools() / "yt-dlp"), ytdlp);
    EXPECT_EQ(read_file(tools() / "ffmpeg"), ffmpeg);
  }
}

TEST_F(Bootstrap, InstalledToolIsKeptAndOnlyProbedAgain) {
  bundle_both();
  write_script(tools() / "yt-dlp", "#!/bin/sh\necho 2099.01.01\n");
  EXPECT_EQ(bootstrap_tools(app)->yt_dlp_version, "2099.01.01");
}

// The versions are kept beside the tools with what identifies each file, so a start whose tools
// are unchanged asks neither program again; a file that changed in any way is asked anew, and a
// record that cannot be read costs only the probes.
TEST_F(Bootstrap, AToolIsProbedAgainOnlyWhenItsFileChanged) {
  const fs::path runs = app.root() / "runs";
  auto probed = [&] { return test::read_lines(runs); };
  bundle_both(fmt::format("echo yt-dlp >> '{}'; echo 2025.01.15", runs.native()),
              fmt::format("echo ffmpeg >> '{}'; echo 'ffmpeg version 6.0'", runs.native()));
  auto first = bootstrap_tools(app);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(probed().size(), 2u);

  // Nor is the unchanged tools.json written again: a new one would be a new file.
  auto inode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto stored_record = inode(tools() / "tools.json");
  auto again = bootstrap_tools(app);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(probed().size(), 2u) << "an unchanged tool was probed again";
  EXPECT_EQ(read_file(tools() / "tools.json"), write_tool_status_pretty(*first));
  EXPECT_EQ(inode(tools() / "tools.json"), stored_record);

  // Other bytes of the same length under the same time: only the digest tells.
  const auto modified = fs::last_write_time(tools() / "yt-dlp");
  std::string changed = read_file(tools() / "yt-dlp");
  changed.replace(changed.find("2025.01.15"), 10, "2025.01.16");
  test::write_file(tools() / "yt-dlp", changed);
  fs::last_write_time(tools() / "yt-dlp", modified);
  auto after_change = bootstrap_tools(app);
  ASSERT_TRUE(after_change) << after_change.error();
  EXPECT_EQ(after_change->yt_dlp_version, "2025.01.16");
  EXPECT_EQ(read_file(tools() / "tools.json"), write_tool_status_pretty(*after_change));
  // The first two probes run side by side, so only the third line's place is known.
  const auto lines = probed();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "yt-dlp") << "only the changed tool is probed again";

  test::write_file(tools() / "probes.json", "{\"yt-dlp\": ");
  ASSERT_TRUE(bootstrap_tools(app));
  EXPECT_EQ(probed().size(), 5u);
}

// A tool that failed its probe is asked again at every start and reported as not ready.
TEST_F(Bootstrap, AToolThatFailedIsProbedAtEveryStart) {
  const fs::path runs = app.root() / "runs";
  bundle_both(fmt::format("echo yt-dlp >> '{}'; exit 1", runs.native()));
  for (std::size_t start = 1; start <= 2; ++start) {
    auto status = bootstrap_tools(app);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->yt_dlp_ready);
    EXPECT_EQ(status->yt_dlp_version, std::nullopt);
    EXPECT_EQ(test::read_lines(runs).size(), start);
  }
}

TEST_F(Bootstrap, CandidatesAreTriedInOrder) {
  write_script(app.resource_dir() / "yt-dlp", "#!/bin/sh\necho third\n");
  write_script(app.resource_dir() / "bin" / "ffmpeg", "#!/bin/sh\necho second\n");
  write_script(app.resource_dir() / "bin" / "ffprobe", "#!/bin/sh\necho second\n");
  auto status = bootstrap_tools(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->yt_dlp_version, "third");
  EXPECT_EQ(status->ffmpeg_version, "second");
}

TEST_F(Bootstrap, FirstCandidateThatCannotBeCopiedStopsTheSearch) {
  fs::create_directories(bundled("yt-dlp"));  // exists, but a folder cannot be copied as a file
  write_script(app.resource_dir() / "bin" / "yt-dlp", "#!/bin/sh\necho 1\n");
  EXPECT_EQ(bootstrap_tools(app).error(),
            "Failed to copy bundled yt-dlp: Cannot copy '" + bundled("yt-dlp").string() +
                "' \u2192 '" + (tools() / "yt-dlp").string() + "': Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(tools() / "yt-dlp"));
}

TEST_F(Bootstrap, NothingFoundListsTheThreeCandidates) {
  const std::string dir = app.resource_dir().string();
  auto not_found = [&](const std::string& name) {
    return "Failed to copy bundled " + name + ": Bundled '" + name + "' not found. Tried: [\"" +
           dir + "/resources/bin/" + name + "\", \"" + dir + "/bin/" + name + "\", \"" + dir + "/" +
           name + "\"]";
  };
  EXPECT_EQ(bootstrap_tools(app).error(), not_found("yt-dlp"));
  EXPECT_FALSE(fs::exists(tools() / "ffmpeg"));
  EXPECT_FALSE(fs::exists(tools() / "tools.json"));

  write_script(bundled("yt-dlp"), "#!/bin/sh\necho 1\n");
  EXPECT_EQ(bootstrap_tools(app).error(), not_found("ffmpeg"));
  // What was copied before the failure stays; still no tools.json.
  EXPECT_TRUE(fs::exists(tools() / "yt-dlp"));
  EXPECT_FALSE(fs::exists(tools() / "tools.json"));

  // ffprobe comes with ffmpeg, and the same way.
  write_script(bundled("ffmpeg"), "#!/bin/sh\necho 1\n");
  EXPECT_EQ(bootstrap_tools(app).error(), not_found("ffprobe"));
  EXPECT_TRUE(fs::exists(tools() / "ffmpeg"));
  EXPECT_FALSE(fs::exists(tools() / "tools.json"));

  app.resource_dir_unknown = true;
  fs::remove(tools() / "yt-dlp");
  EXPECT_EQ(bootstrap_tools(app).error(),
            "Failed to copy bundled yt-dlp: Failed to resolve resource dir: unknown path");
}

TEST_F(Bootstrap, QuotesAndBackslashesInTheTriedListAreEscaped) {
  struct OddResources : FakeApp {
    std::expected<fs::path, std::string> resolve_resource_dir() const override {
      return root() / "a\\b \"c\"";
    }
  } odd;
  const std::string dir = (odd.root() / "a\\\\b \\\"c\\\"").string();
  EXPECT_EQ(bootstrap_tools(odd).error(),
            "Failed to copy bundled yt-dlp: Bundled 'yt-dlp' not found. Tried: [\"" + dir +
                "/resources/bin/yt-dlp\", \"" + dir + "/bin/yt-dlp\", \"" + dir + "/yt-dlp\"]");
}

TEST_F(Bootstrap, ProbeOutcomes) {
  struct Case {
    std::string ytdlp, ffmpeg;
    std::optional<std::string> ytdlp_version;
    std::optional<std::string> ffmpeg_version;
  };
  const Case cases[] = {
      {"printf '2025.01.15\\n'", "printf 'banner\\r\\nrest'", "2025.01.15", "banner"},
      {"exit 0", "echo 'only on stderr' >&2", "", "only on stderr"},
      {"echo broken; exit 3", "exit 0", std::nullopt, "unknown"},
      {"echo '  spaced  '", "printf 'no line end'", "spaced", "no line end"},
      {"echo 1", "echo out; exit 1", "1", std::nullopt},
      // The yt-dlp error stream is never read; FFmpeg's streams are joined, stdout first.
      {"echo 2; echo warning >&2", "printf out; printf 'err\\nmore' >&2", "2", "outerr"},
      {"echo 3", "printf '\\nsecond'", "3", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(tools());
    bundle_both(c.ytdlp, c.ffmpeg);
    auto status = bootstrap_tools(app);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->yt_dlp_version, c.ytdlp_version) << c.ytdlp;
    EXPECT_EQ(status->yt_dlp_ready, c.ytdlp_version.has_value());
    EXPECT_EQ(status->ffmpeg_version, c.ffmpeg_version) << c.ffmpeg;
    EXPECT_EQ(status->ffmpeg_ready, c.ffmpeg_version.has_value());
  }
}

TEST_F(Bootstrap, DamagedProgramIsRecordedAsNotReady) {
  bundle_both();
  fs::create_directories(tools());
  std::ofstream(tools() / "yt-dlp") << "not a program";
  auto status = bootstrap_tools(app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status,
            (ToolStatus{std::nullopt, false, "ffmpeg version 6.0", true, tools().string()}));
  EXPECT_EQ(read_file(tools() / "tools.json"),
            "{\n  \"yt_dlp_version\": null,\n  \"yt_dlp_ready\": false,\n  "
            "\"ffmpeg_version\": \"ffmpeg version 6.0\",\n  \"ffmpeg_ready\": true,\n  "
            "\"tools_dir\": \"" +
                tools().string() + "\"\n}");
  EXPECT_EQ(read_file(tools() / "yt-dlp"), "not a program");
}

TEST_F(Bootstrap, FolderNamedToolsJsonFailsTheWrite) {
  bundle_both();
  fs::create_directories(tools() / "tools.json");
  EXPECT_EQ(bootstrap_tools(app).error(), "Cannot write tools.json: Is a directory (os error 21)");
}

TEST_F(Bootstrap, ToolsFolderThatCannotBeCreated) {
  fs::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "tools") << "a file";
  EXPECT_EQ(bootstrap_tools(app).error(),
            "Cannot create tools dir '" + tools().string() + "': File exists (os error 17)");
  app.data_dir_unknown = true;
  EXPECT_EQ(bootstrap_tools(app).error(), "Failed to resolve app data dir: unknown path");
}

}  // namespace
}  // namespace vorin
