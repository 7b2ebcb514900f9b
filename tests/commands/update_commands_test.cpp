#include "commands/update_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "model/app_state.hpp"
#include "support/case_name.hpp"
#include "support/fake_app.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::dispatch;
using test::FakeApp;
using test::PrintTo;
using test::read_file;
using test::TempFolder;
using test::write_file;
using test::write_script;
using test::loopback::closed_port;
using test::loopback::HttpsTestServer;
using test::loopback::HttpTestResponse;
using test::loopback::HttpTestServer;
using test::loopback::sha256_hex;
using test::loopback::Trickle;

constexpr const char* kRelease = "/repos/yt-dlp/yt-dlp/releases/latest";
constexpr const char* kAssetPath = "/download/yt-dlp_linux";
constexpr const char* kSumsPath = "/download/SHA2-256SUMS";

std::string release_body(const std::string& tag, const std::vector<nlohmann::json>& assets) {
  nlohmann::json release;
  release["tag_name"] = tag;
  release["assets"] = assets;
  release["body"] = "notes";
  return release.dump();
}

nlohmann::json asset(const std::string& name, const std::string& url) {
  return {{"name", name}, {"browser_download_url", url}, {"label", nullptr}, {"size", 1}};
}

// A tools folder with an installed yt-dlp, and the managed state that points at it.
struct Installed {
  Installed() {
    fs::create_directories(tools());
    write_script(tools() / "yt-dlp", "#!/bin/sh\necho 2020.01.01\n");
  }
  fs::path tools() const { return temp.path() / "tools"; }
  fs::path marker() const { return temp.path() / "downloaded-program-ran"; }
  // A program as a release would serve it: it notes every run beside the tools folder.
  std::string program(const std::string& output, int exit_code = 0) const {
    return fmt::format("#!/bin/sh\necho ran >> '{}'\nprintf '{}'\nexit {}\n", marker().string(),
                       output, exit_code);
  }
  bool program_ran() const { return fs::exists(marker()); }

  TempFolder temp;
  AppState state{ToolStatus{"2020.01.01", true, "ffmpeg version 6", true, ""}};
};

// A loopback release: the release record, the program asset and its checksum list.
class YtdlpUpdate : public ::testing::Test {
 public:
  void SetUp() override {
    installed.state.tool_status.lock().value()->tools_dir = installed.tools().string();
    serve_tag("2030.01.02");
    serve_program(installed.program("2030.01.02\\n"));
  }

  void serve_release(const std::string& tag, const std::vector<nlohmann::json>& assets) {
    server.route_body(kRelease, release_body(tag, assets));
  }
  // The release with its checksum list and program under `tag`.
  void serve_tag(const std::string& tag) {
    serve_release(tag, {asset("SHA2-256SUMS", server.url(kSumsPath)),
                        asset("yt-dlp_linux", server.url(kAssetPath))});
  }
  void serve_program(const std::string& program, bool with_checksum = true) {
    served_program = program;
    server.route_body(kAssetPath, program);
    if (with_checksum)
      server.route_body(kSumsPath, fmt::format("{}  yt-dlp_linux.zip\n{}  yt-dlp_linux\n",
                                               sha256_hex("other"), sha256_hex(program)));
  }

  GitHubApi api() const { return {server.url(), "", {}, bounds}; }
  std::string tools_text() const { return installed.tools().string(); }
  std::optional<std::string> file(const char* name) const {
    auto path = installed.tools() / name;
    if (!fs::is_regular_file(path)) return std::nullopt;
    return read_file(path);
  }
  ToolStatus status() { return *installed.state.tool_status.lock().value(); }
  std::size_t downloads() const {
    return server.request_count(kAssetPath) + server.request_count(kSumsPath);
  }

  Installed installed;
  HttpTestServer server;
  std::string served_program;
  BodyBounds bounds;
};

void poison(AppState& state) {
  try {
    auto held = state.tool_status.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}

// ---- check_ytdlp_update ----

TEST_F(YtdlpUpdate, CheckOffersOnlyANewerRelease) {
  struct Case {
    const char* printed;
    const char* tag;
    YtdlpUpdateInfo info;
  };
  for (const auto& [printed, tag, expected] :
       {Case{"2030.01.02\\n", " 2030.01.02 \n", {"2030.01.02", "2030.01.02", false}},
        Case{"2030.01.02", " 2030.01.03\n", {"2030.01.02", "2030.01.03", true}},
        Case{"2030.01.02", "2029.12.31", {"2030.01.02", "2029.12.31", false}},
        Case{"2030.01.02", "v2030.01.03", {"2030.01.02", "v2030.01.03", false}},
        // An installed version that cannot be read is offered any release that can.
        Case{"2030.01.02-rc", "2030.01.02", {"2030.01.02-rc", "2030.01.02", true}},
        Case{"", "2030.01.02", {"", "2030.01.02", true}}, Case{"", "  ", {"", "", false}}}) {
    write_script(installed.tools() / "yt-dlp", fmt::format("#!/bin/sh\nprintf '{}'\n", printed));
    serve_release(tag, {});
    auto info = check_ytdlp_update(installed.state, api());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, expected) << printed << " / " << tag;
  }
}

TEST_F(YtdlpUpdate, CheckFailuresBeforeGitHubSendNoRequest) {
  struct Case {
    const char* label;
    std::function<void(Installed&)> arrange;
    std::string error;
  };
  std::vector<Case> cases = {
      {"poisoned_lock", [](Installed& at) { poison(at.state); },
       "Lock error: poisoned lock: another task failed inside"},
      {"not_ready_with_a_program_present",
       [](Installed& at) { at.state.tool_status.lock().value()->yt_dlp_ready = false; },
       "yt-dlp chưa sẵn sàng."},
      {"no_program", [](Installed& at) { fs::remove(at.tools() / "yt-dlp"); },
       "yt-dlp launch error: No such file or directory (os error 2)"},
      {"exits_without_error_output",
       [](Installed& at) { write_script(at.tools() / "yt-dlp", "#!/bin/sh\necho 1.0\nexit 2\n"); },
       "yt-dlp --version ended with exit code 2 and no error output"},
      {"exits_with_error_output",
       [](Installed& at) {
         write_script(at.tools() / "yt-dlp", "#!/bin/sh\necho ' bad ' >&2\nexit 2\n");
       },
       "bad"},
  };
  for (const auto& c : cases) {
    Installed at;
    at.state.tool_status.lock().value()->tools_dir = at.tools().string();
    c.arrange(at);
    auto info = check_ytdlp_update(at.state, api());
    ASSERT_FALSE(info) << c.label;
    EXPECT_EQ(info.error(), c.error) << c.label;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(YtdlpUpdate, CheckPassesTheGitHubFailureOn) {
  server.route_body(kRelease, "{}", 404);
  auto info = check_ytdlp_update(installed.state, api());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "GitHub API lỗi: 404 Not Found");
}

TEST(YtdlpUpdateInfoJson, IsCompactInFieldOrder) {
  EXPECT_EQ(serialize_ytdlp_update_info({"2020.01.01", "v\"2\"", true}),
            R"({"current":"2020.01.01","latest":"v\"2\"","update_available":true})");
}

// ---- update_ytdlp ----

constexpr const char* kInstalledProgram = "#!/bin/sh\necho 2020.01.01\n";
constexpr const char* kServedProgram = "<served program>";

struct UpdateFailure {
  const char* name;
  std::function<void(YtdlpUpdate&)> arrange;
  // {0} stands for the server's address, {1} for the tools folder.
  std::string error;
  // What yt-dlp.tmp holds afterwards.
  std::optional<std::string> temp_file = std::nullopt;
  bool program_ran = false;
  // What yt-dlp holds afterwards, when it is not the installed program; kServedProgram for
  // the program the release serves.
  std::optional<std::string> current_file = std::nullopt;
  // How many requests reach the server; -1 for any number.
  int requests = -1;
};

class UpdateFailures : public YtdlpUpdate, public ::testing::WithParamInterface<UpdateFailure> {};

TEST_P(UpdateFailures, LeaveTheToolsAsTheTableSays) {
  const UpdateFailure& c = GetParam();
  c.arrange(*this);
  auto version = update_ytdlp(installed.state, api());
  ASSERT_FALSE(version) << "installed " << *version;
  EXPECT_EQ(version.error(), fmt::format(fmt::runtime(c.error), server.url(), tools_text()));
  EXPECT_EQ(file("yt-dlp.tmp"), c.temp_file);
  EXPECT_EQ(installed.program_ran(), c.program_ran);
  if (c.requests >= 0) {
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.requests));
  }
  std::string current = c.current_file.value_or(kInstalledProgram);
  EXPECT_EQ(file("yt-dlp"), current == kServedProgram ? served_program : current);
  // No failure gets as far as a rewritten tools.json.
  EXPECT_EQ(file("tools.json"), std::nullopt);
  auto held = installed.state.tool_status.lock();
  if (held) {
    EXPECT_EQ((*held)->yt_dlp_version, "2020.01.01");
  }
}

constexpr const char* kSilentProbeFailure =
    "File tải về không hợp lệ: yt-dlp.tmp --version ended with exit code 1 and no error output";

void old_temp_file(YtdlpUpdate& t) { write_file(t.installed.tools() / "yt-dlp.tmp", "old-tmp"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailures,
    ::testing::Values(
        UpdateFailure{.name = "poisoned_lock",
                      .arrange = [](YtdlpUpdate& t) { poison(t.installed.state); },
                      .error = "Lock error: poisoned lock: another task failed inside",
                      .requests = 0},
        UpdateFailure{.name = "not_ready",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            t.installed.state.tool_status.lock().value()->yt_dlp_ready = false;
                          },
                      .error = "yt-dlp chưa sẵn sàng.",
                      .requests = 0},
        UpdateFailure{.name = "release_refused",
                      .arrange = [](YtdlpUpdate& t) { t.server.route_body(kRelease, "", 404); },
                      .error = "GitHub API lỗi: 404 Not Found"},
        // Never back, nor to the same version: the release stops before any download.
        UpdateFailure{.name = "release_of_the_installed_version",
                      .arrange = [](YtdlpUpdate& t) { t.serve_tag("2020.01.01"); },
                      .error = "yt-dlp đã là bản mới nhất: 2020.01.01",
                      .requests = 1},
        UpdateFailure{.name = "older_release",
                      .arrange = [](YtdlpUpdate& t) { t.serve_tag("2019.12.31.3"); },
                      .error = "yt-dlp đã là bản mới nhất: 2020.01.01",
                      .requests = 1},
        UpdateFailure{.name = "release_tag_that_is_no_version",
                      .arrange = [](YtdlpUpdate& t) { t.serve_tag(" v2030.01.02 "); },
                      .error = "Không thể đọc phiên bản của release: v2030.01.02",
                      .requests = 1},
        UpdateFailure{.name = "asset_names_that_only_look_alike",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            auto url = t.server.url(kAssetPath);
                            t.serve_release("2030.01.02",
                                            {asset("yt-dlp_Linux", url), asset("yt-dlp", url),
                                             asset("yt-dlp_linux ", url), asset("yt-dlp.exe", url),
                                             asset("SHA2-256SUMS", t.server.url(kSumsPath))});
                          },
                      .error = "Không tìm thấy asset yt-dlp_linux trong release.",
                      .requests = 1},
        UpdateFailure{.name = "no_assets",
                      .arrange = [](YtdlpUpdate& t) { t.serve_release("2030.01.02", {}); },
                      .error = "Không tìm thấy asset yt-dlp_linux trong release.",
                      .requests = 1},
        UpdateFailure{.name = "address_the_client_cannot_use",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            t.serve_release("2030.01.02",
                                            {asset("SHA2-256SUMS", t.server.url(kSumsPath)),
                                             asset("yt-dlp_linux", "not a url")});
                          },
                      .error = "Không thể tải yt-dlp: builder error for url (not a url)",
                      .requests = 2},
        UpdateFailure{.name = "download_refused_keeps_an_old_temp_file",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            old_temp_file(t);
                            t.server.route_body(kAssetPath, "", 404);
                          },
                      .error = "Tải thất bại: 404 Not Found",
                      .temp_file = "old-tmp"},
        UpdateFailure{
            .name = "download_without_a_listener",
            .arrange =
                [](YtdlpUpdate& t) {
                  t.serve_release(
                      "2030.01.02",
                      {asset("SHA2-256SUMS", t.server.url(kSumsPath)),
                       asset("yt-dlp_linux", fmt::format("http://127.0.0.1:{}/x", closed_port()))});
                },
            .error = fmt::format(
                "Không thể tải yt-dlp: error sending request for url (http://127.0.0.1:{}/x)",
                closed_port())},
        UpdateFailure{.name = "download_broken_off",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            t.server.route(kAssetPath,
                                           HttpTestResponse{200, {}, std::string(5000, 'x'), 100});
                          },
                      .error = "Lỗi đọc response: error decoding response body for url "
                               "({0}/download/yt-dlp_linux)"},
        UpdateFailure{
            .name = "temp_file_cannot_be_created",
            .arrange =
                [](YtdlpUpdate& t) { fs::create_directories(t.installed.tools() / "yt-dlp.tmp"); },
            .error = "Không thể tạo file tạm: Is a directory (os error 21)"},
        UpdateFailure{.name = "full_disk_while_writing",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            fs::create_symlink("/dev/full", t.installed.tools() / "yt-dlp.tmp");
                          },
                      .error = "Không thể ghi file tạm: No space left on device (os error 28)"},
        UpdateFailure{
            .name = "program_that_fails_silently_is_removed",
            .arrange = [](YtdlpUpdate& t) { t.serve_program(t.installed.program("", 1)); },
            .error = kSilentProbeFailure,
            .temp_file = std::nullopt,
            .program_ran = true},
        // A backup of an earlier run is never put back over a working yt-dlp.
        UpdateFailure{.name = "failed_probe_leaves_a_stale_backup_aside",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            write_file(t.installed.tools() / "yt-dlp.bak", "old-bak");
                            t.serve_program(t.installed.program("", 1));
                          },
                      .error = kSilentProbeFailure,
                      .temp_file = std::nullopt,
                      .program_ran = true},
        // The swap refuses a folder in the backup's place; the restore that follows removes
        // only the download.
        UpdateFailure{.name = "backup_path_that_is_a_folder_leaves_ytdlp_alone",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            fs::create_directories(t.installed.tools() / "yt-dlp.bak" / "stale");
                          },
                      .error = "Không thể cài đặt: Đường dẫn backup là một thư mục: {1}/yt-dlp.bak",
                      .temp_file = std::nullopt,
                      .program_ran = true},
        UpdateFailure{
            .name = "unwritable_tools_json_keeps_the_new_program",
            .arrange =
                [](YtdlpUpdate& t) { fs::create_directories(t.installed.tools() / "tools.json"); },
            .error = "Không thể ghi tools.json: Is a directory (os error 21)",
            .temp_file = std::nullopt,
            .program_ran = true,
            .current_file = kServedProgram},
        // The downloaded program must match the release's checksum list before it ever runs.
        UpdateFailure{.name = "release_without_checksums_removes_the_temp_file",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            old_temp_file(t);
                            t.serve_release("2030.01.02",
                                            {asset("yt-dlp_linux", t.server.url(kAssetPath))});
                          },
                      .error = "Không thể xác minh yt-dlp: the release has no SHA2-256SUMS asset",
                      .requests = 1},
        // The list comes before the program: without it nothing is downloaded.
        UpdateFailure{.name = "checksums_refused",
                      .arrange = [](YtdlpUpdate& t) { t.server.route_body(kSumsPath, "", 404); },
                      .error = "Không thể xác minh yt-dlp: 404 Not Found",
                      .requests = 2},
        UpdateFailure{
            .name = "checksums_without_a_listener",
            .arrange =
                [](YtdlpUpdate& t) {
                  t.serve_release(
                      "2030.01.02",
                      {asset("yt-dlp_linux", t.server.url(kAssetPath)),
                       asset("SHA2-256SUMS", fmt::format("http://127.0.0.1:{}/s", closed_port()))});
                },
            .error = fmt::format("Không thể xác minh yt-dlp: error sending request for url "
                                 "(http://127.0.0.1:{}/s)",
                                 closed_port()),
            .requests = 1},
        UpdateFailure{
            .name = "checksums_lack_the_asset",
            .arrange =
                [](YtdlpUpdate& t) {
                  t.server.route_body(kSumsPath, sha256_hex("x") + "  yt-dlp_linux_aarch64\n");
                },
            .error = "Không thể xác minh yt-dlp: SHA2-256SUMS lists no checksum for yt-dlp_linux",
            .requests = 2},
        // A list that names two sums for the program vouches for neither, whichever comes first.
        UpdateFailure{
            .name = "checksums_with_two_different_sums_for_the_asset",
            .arrange =
                [](YtdlpUpdate& t) {
                  t.server.route_body(
                      kSumsPath, fmt::format("{0}  yt-dlp_linux\n{1}  yt-dlp_linux\n",
                                             sha256_hex(t.served_program), sha256_hex("other")));
                },
            .error = "Không thể xác minh yt-dlp: SHA2-256SUMS lists two different checksums for "
                     "yt-dlp_linux",
            .requests = 2},
        UpdateFailure{
            .name = "tampered_program_never_runs",
            .arrange =
                [](YtdlpUpdate& t) {
                  old_temp_file(t);
                  t.server.route_body(kAssetPath, t.installed.program("6.6.6\\n"));
                },
            .error = "Không thể xác minh yt-dlp: the SHA-256 of yt-dlp_linux does not match "
                     "SHA2-256SUMS",
            .requests = 3},
        // A list that does not end is cut at its bound, and the program is not fetched.
        UpdateFailure{.name = "checksum_list_over_its_bound",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            t.bounds.json = 4096;
                            t.server.route_body(kSumsPath, std::string(4097, '0'));
                          },
                      .error = "Không thể xác minh yt-dlp: response body over 4096 bytes for url "
                               "({0}/download/SHA2-256SUMS)",
                      .requests = 2},
        UpdateFailure{.name = "program_over_its_bound",
                      .arrange =
                          [](YtdlpUpdate& t) {
                            old_temp_file(t);
                            t.bounds.program = 4096;
                            t.serve_program(t.installed.program(std::string(4096, 'v')));
                          },
                      .error = "File tải về quá lớn: response body over 4096 bytes for url "
                               "({0}/download/yt-dlp_linux)",
                      .temp_file = "old-tmp",
                      .requests = 3}),
    test::CaseName());

TEST_F(YtdlpUpdate, UpdateInstallsTheProgramAndRecordsWhatItPrints) {
  std::string program = installed.program(" 2030.01.02 \\n");
  serve_release("2030.01.02", {asset("yt-dlp_linux", server.url(kAssetPath)),
                               asset("SHA2-256SUMS", server.url(kSumsPath))});
  serve_program(program);
  write_file(installed.tools() / "yt-dlp.bak", "stale backup");

  auto version = update_ytdlp(installed.state, api());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "2030.01.02");
  EXPECT_EQ(status(), (ToolStatus{"2030.01.02", true, "ffmpeg version 6", true, tools_text()}));
  EXPECT_EQ(file("yt-dlp"), program);
  EXPECT_EQ(fs::status(installed.tools() / "yt-dlp").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(file("yt-dlp.tmp"), std::nullopt);
  EXPECT_EQ(file("yt-dlp.bak"), std::nullopt);
  EXPECT_NE(file("tools.json").value_or("").find("\"yt_dlp_version\": \"2030.01.02\""),
            std::string::npos);

  // The download carries the one header; nothing else of the program's own.
  for (const auto& request : server.requests()) {
    if (request.target != kAssetPath && request.target != kSumsPath) continue;
    ASSERT_EQ(request.headers.size(), 2u) << request.target;
    EXPECT_EQ(request.headers[1],
              (std::pair<std::string, std::string>{"User-Agent", "zirk-vorin-updater"}));
  }
  // The checksum list before the program.
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{kRelease, kSumsPath, kAssetPath}));
}

TEST_F(YtdlpUpdate, UpdateReplacesAYtdlpThatCannotTellItsVersion) {
  for (const char* installed_program :
       {"#!/bin/sh\necho broken >&2\nexit 1\n", "#!/bin/sh\necho 'not a date'\n"}) {
    write_script(installed.tools() / "yt-dlp", installed_program);
    auto version = update_ytdlp(installed.state, api());
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, "2030.01.02");
    EXPECT_EQ(file("yt-dlp"), served_program);
  }
}

// Ten bytes a second never end a program of megabytes: under the floor speed that the
// program ships with for a whole window, the download ends and says that it timed out.
TEST_F(YtdlpUpdate, ADownloadUnderTheFloorSpeedEndsSayingItTimedOut) {
  GitHubApi limited = api();
  limited.limits = test::loopback::kStallLimits;
  limited.limits.download.floor_speed = UpdateLimits{}.download.floor_speed;
  server.route(kAssetPath,
               HttpTestResponse{.body = served_program + std::string(4000, '#'),
                                .trickle = Trickle{std::chrono::milliseconds(100), true}});
  auto version = update_ytdlp(installed.state, limited);
  EXPECT_EQ(version, std::unexpected(fmt::format(
                         "Không thể tải yt-dlp: operation timed out (less than 4096 bytes a second "
                         "for 3 s) for url ({})",
                         server.url(kAssetPath))));
  EXPECT_EQ(file("yt-dlp"), kInstalledProgram);
  EXPECT_EQ(file("yt-dlp.tmp"), std::nullopt);
}

// An API that sends two bytes a second would keep a check waiting for hours without a deadline.
TEST_F(YtdlpUpdate, ACheckAgainstAnApiThatTricklesAnswersAtItsDeadline) {
  std::future<std::expected<YtdlpUpdateInfo, std::string>> check;
  // Declared after `check`, so that it ends first and lets a check that missed its deadline go.
  HttpTestServer trickling;
  std::string release = release_body("2030.01.02", {});
  release.insert(release.size() - 1, fmt::format(R"(,"padding":"{}")", std::string(4000, 'p')));
  trickling.route(
      kRelease,
      HttpTestResponse{.body = release, .trickle = Trickle{std::chrono::milliseconds(500), true}});
  GitHubApi limited{trickling.url(), "", test::loopback::kStallLimits};
  check =
      std::async(std::launch::async, [&] { return check_ytdlp_update(installed.state, limited); });
  ASSERT_EQ(check.wait_for(std::chrono::seconds(45)), std::future_status::ready)
      << "check_ytdlp_update still waits for the trickling release after 45 s";
  EXPECT_EQ(check.get(),
            std::unexpected(fmt::format("Không thể gọi GitHub API: operation timed "
                                        "out (no whole answer within 5 s) for url ({})",
                                        trickling.url(kRelease))));
}

TEST_F(YtdlpUpdate, CredentialsInTheReleaseAddressesAreNeitherSentNorShown) {
  auto with_credentials = [&](const char* path) {
    return fmt::format("http://user:secret@127.0.0.1:{}{}", server.port(), path);
  };
  serve_release("2030.01.02", {asset("SHA2-256SUMS", with_credentials(kSumsPath)),
                               asset("yt-dlp_linux", with_credentials(kAssetPath))});
  auto version = update_ytdlp(installed.state, api());
  ASSERT_TRUE(version) << version.error();
  for (const auto& request : server.requests())
    EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.target;

  server.route(kAssetPath, HttpTestResponse{200, {}, std::string(5000, 'x'), 100});
  serve_release("2030.01.03", {asset("SHA2-256SUMS", with_credentials(kSumsPath)),
                               asset("yt-dlp_linux", with_credentials(kAssetPath))});
  EXPECT_EQ(
      update_ytdlp(installed.state, api()),
      std::unexpected(fmt::format("Lỗi đọc response: error decoding response body for url ({})",
                                  server.url(kAssetPath))));
}

// A write that stops part-way, as on a disk that fills up, takes its partial file with it.
TEST_F(YtdlpUpdate, AWriteThatStopsPartWayLeavesNoTempFile) {
  serve_program(installed.program(std::string(64 << 10, 'v')));
  std::expected<std::string, std::string> version;
  {
    test::FileSizeLimit disk(4096);
    version = update_ytdlp(installed.state, api());
  }
  EXPECT_EQ(version,
            std::unexpected(std::string("Không thể ghi file tạm: File too large (os error 27)")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed.tools() / "yt-dlp.tmp")));
  EXPECT_EQ(file("yt-dlp"), kInstalledProgram);
}

// Two updates at once never share yt-dlp.tmp: one started while another waits for its download
// is refused at once, the first installs the release's program, and the next one may run.
TEST_F(YtdlpUpdate, ASecondUpdateWhileOneRunsIsRefused) {
  std::promise<void> arrived;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> downloads = 0;
  server.route(kAssetPath, HttpTestResponse{.body = served_program, .before_answer = [&] {
                                              if (downloads++ > 0) return;
                                              arrived.set_value();
                                              (void)released.wait_for(std::chrono::seconds(30));
                                            }});
  std::expected<std::string, std::string> first;
  std::thread update([&] { first = update_ytdlp(installed.state, api()); });
  EXPECT_EQ(arrived.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto second = update_ytdlp(installed.state, api());
  go.set_value();
  update.join();

  EXPECT_EQ(second, std::unexpected(std::string(
                        "Một lần cập nhật yt-dlp khác đang chạy; hãy thử lại khi nó xong.")));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "2030.01.02");
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_EQ(file("yt-dlp"), served_program);
  EXPECT_EQ(file("yt-dlp.tmp"), std::nullopt);
  // The first let go of the folder when it ended.
  EXPECT_EQ(update_ytdlp(installed.state, api()),
            std::unexpected(std::string("yt-dlp đã là bản mới nhất: 2030.01.02")));
}

TEST_F(YtdlpUpdate, UpdateTakesTheFirstMatchingAsset) {
  std::string second = "#!/bin/sh\necho second\n";
  server.route_body("/second", second);
  serve_release("2030.01.02", {asset("yt-dlp_linux", server.url(kAssetPath)),
                               asset("yt-dlp_linux", server.url("/second")),
                               asset("SHA2-256SUMS", server.url(kSumsPath))});
  auto version = update_ytdlp(installed.state, api());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "2030.01.02");
  EXPECT_EQ(server.request_count("/second"), 0u);
}

TEST_F(YtdlpUpdate, UpdateWithAProgramThatPrintsNothingStoresAnEmptyVersion) {
  serve_program(installed.program(""));
  auto version = update_ytdlp(installed.state, api());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "");
  EXPECT_EQ(status().yt_dlp_version, "");
}

TEST_F(YtdlpUpdate, ALockPoisonedDuringTheUpdateFailsAfterTheInstallAndItsRecord) {
  // The served program waits in its probe until the lock has been poisoned.
  fs::path go = installed.temp.path() / "go";
  serve_program(
      fmt::format("#!/bin/sh\necho ran >> '{}'\nwhile [ ! -e '{}' ]; do sleep 0.01; "
                  "done\necho 2030.01.02\n",
                  installed.marker().string(), go.string()));
  std::expected<std::string, std::string> version;
  std::thread update([&] { version = update_ytdlp(installed.state, api()); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!installed.program_ran() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  poison(installed.state);
  write_file(go, "");
  update.join();

  EXPECT_EQ(version,
            std::unexpected(std::string("Lock error: poisoned lock: another task failed inside")));
  EXPECT_EQ(file("yt-dlp"), served_program);
  EXPECT_EQ(file("yt-dlp.tmp"), std::nullopt);
  EXPECT_EQ(file("yt-dlp.bak"), std::nullopt);
  EXPECT_NE(file("tools.json").value_or("").find("\"yt_dlp_version\": \"2030.01.02\""),
            std::string::npos);
}

TEST(YtdlpUpdateOverTls, DownloadsVerifiesAndInstallsFromAnHttpsRelease) {
  HttpsTestServer server;
  ASSERT_TRUE(server.started()) << "openssl s_server did not start";
  Installed installed;
  installed.state.tool_status.lock().value()->tools_dir = installed.tools().string();
  std::string program = installed.program("2031.02.03\\n");
  server.serve(kRelease,
               release_body("2031.02.03", {asset("yt-dlp_linux", server.url(kAssetPath)),
                                           asset("SHA2-256SUMS", server.url(kSumsPath))}));
  server.serve(kAssetPath, program);
  server.serve(kSumsPath, sha256_hex(program) + " *yt-dlp_linux\n");

  GitHubApi api{server.url(), server.ca_file()};
  auto check = check_ytdlp_update(installed.state, api);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(*check, (YtdlpUpdateInfo{"2020.01.01", "2031.02.03", true}));
  auto version = update_ytdlp(installed.state, api);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "2031.02.03");
  EXPECT_EQ(read_file(installed.tools() / "yt-dlp"), program);
}

// A release read over HTTPS that names a plain address for its checksum list or its program
// is refused before either is asked for.
TEST(YtdlpUpdateOverTls, PlainAddressesOfTheReleaseAreRefusedBeforeAnyRequest) {
  HttpsTestServer server;
  ASSERT_TRUE(server.started()) << "openssl s_server did not start";
  HttpTestServer plain;
  plain.route_body(kSumsPath, "sums");
  plain.route_body(kAssetPath, "program");
  // Never reached: a request to it would fail with a text of its own.
  const std::string nowhere = fmt::format("https://127.0.0.1:{}/nowhere", closed_port());
  struct Case {
    std::string sums;
    std::string program;
  };
  for (const auto& [sums, program] :
       {Case{plain.url(kSumsPath), nowhere}, Case{nowhere, plain.url(kAssetPath)}}) {
    Installed installed;
    installed.state.tool_status.lock().value()->tools_dir = installed.tools().string();
    server.serve(kRelease, release_body("2031.02.03", {asset("yt-dlp_linux", program),
                                                       asset("SHA2-256SUMS", sums)}));
    auto version = update_ytdlp(installed.state, GitHubApi{server.url(), server.ca_file()});
    const std::string& refused = sums == nowhere ? program : sums;
    EXPECT_EQ(version, std::unexpected(fmt::format(
                           "Không thể tải yt-dlp: address is not HTTPS for url ({})", refused)));
    EXPECT_EQ(read_file(installed.tools() / "yt-dlp"), kInstalledProgram);
    EXPECT_FALSE(fs::exists(installed.tools() / "yt-dlp.tmp"));
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST(YtdlpReleaseIsNewer, ComparesDatesThenTheSameDayNumber) {
  struct Case {
    const char* tag;
    const char* installed;
    const char* refusal;  // nullptr: newer
  };
  constexpr const char* kSame = "yt-dlp đã là bản mới nhất: {}";
  constexpr const char* kUnreadable = "Không thể đọc phiên bản của release: {}";
  for (auto [tag, installed, refusal] : {
           Case{"2023.03.05", "2023.03.04", nullptr},
           Case{"2024.01.01", "2023.12.31", nullptr},
           Case{"2023.03.04.1", "2023.03.04", nullptr},
           Case{"2023.03.04.10", "2023.03.04.9", nullptr},
           Case{"2023.03.04", "2023.03.04", kSame},
           Case{"2023.03.04", "2023.03.04.0", kSame},
           Case{"2023.03.04", "2023.03.04.1", kSame},
           Case{"2023.03.03", "2023.03.04", kSame},
           Case{"2022.12.31.99", "2023.01.01", kSame},
           // An installed version of another form is replaced by any readable release.
           Case{"2023.03.04", "", nullptr},
           Case{"2023.03.04", "2023.3.4", nullptr},
           Case{"2023.03.04", "v2099.01.01", nullptr},
           Case{"v2023.03.05", "2023.03.04", kUnreadable},
           Case{"2023.3.5", "2023.03.04", kUnreadable},
           Case{"2023.13.01", "", kUnreadable},
           Case{"2023.03.32", "", kUnreadable},
           Case{"2023.03.04.", "", kUnreadable},
           Case{"2023.03.04.1.2", "", kUnreadable},
           Case{"2023.03.04.x", "", kUnreadable},
           Case{"", "", kUnreadable},
       }) {
    auto result = ytdlp_release_is_newer(tag, installed);
    if (refusal == nullptr) {
      EXPECT_TRUE(result) << tag << " over " << installed << ": " << result.error();
    } else {
      EXPECT_EQ(result, std::unexpected(
                            fmt::format(fmt::runtime(refusal), refusal == kSame ? installed : tag)))
          << tag << " over " << installed;
    }
  }
}

TEST(ListedChecksum, FindsTheLineOfTheFile) {
  std::string a(64, 'a');
  std::string upper(64, 'B');
  std::string sums = "garbage line\n" + std::string(64, 'c') + "  yt-dlp_linux.zip\n" + a +
                     "  yt-dlp_linux\r\n" + upper + " *yt-dlp_linux_aarch64\n" +
                     std::string(63, 'd') + "  short_hash\n" + std::string(64, 'g') + "  not_hex";
  EXPECT_EQ(listed_checksum(sums, "yt-dlp_linux"), a);
  EXPECT_EQ(listed_checksum(sums, "yt-dlp_linux_aarch64"), std::string(64, 'b'));
  for (const char* absent : {"yt-dlp", "short_hash", "not_hex"})
    EXPECT_EQ(listed_checksum(sums, absent),
              std::unexpected(fmt::format("SHA2-256SUMS lists no checksum for {}", absent)));
}

TEST(ListedChecksum, TwoDifferentSumsForTheFileAreRefusedAndTheSameOneTwiceIsNot) {
  std::string a(64, 'a');
  std::string b(64, 'b');
  EXPECT_EQ(
      listed_checksum(a + "  yt-dlp_linux\n" + b + " *yt-dlp_linux\n", "yt-dlp_linux"),
      std::unexpected(std::string("SHA2-256SUMS lists two different checksums for yt-dlp_linux")));
  EXPECT_EQ(listed_checksum(a + "  yt-dlp_linux\n" + std::string(64, 'A') + " *yt-dlp_linux\n" + b +
                                "  yt-dlp_linux.zip\n",
                            "yt-dlp_linux"),
            a);
}

TEST(ListedChecksum, ALastLineEndedInACarriageReturnIsRead) {
  std::string a(64, 'a');
  EXPECT_EQ(listed_checksum(a + "  yt-dlp_linux\r", "yt-dlp_linux"), a);
}

// ---- through the dispatcher: only paths that end before any request ----

TEST(YtdlpCommandsDispatch, RunAsTasksThatAnswerOnce) {
  FakeApp app;
  app.manage_state(std::make_shared<AppState>(ToolStatus{}));
  for (const char* name : {"check_ytdlp_update", "update_ytdlp"}) {
    auto result = dispatch(app, name, {{"state", "ignored"}});
    EXPECT_TRUE(result.handled) << name;
    ASSERT_TRUE(result.answered) << name;
    EXPECT_EQ(result.reply, std::unexpected(std::string("yt-dlp chưa sẵn sàng."))) << name;
  }
}

TEST(YtdlpCommandsDispatch, WithoutManagedStateTheArgumentFails) {
  FakeApp app;
  auto result = dispatch(app, "update_ytdlp");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(result.reply,
            std::unexpected(
                std::string("invalid args `state` for command `update_ytdlp`: state not managed")));
}

TEST(YtdlpCommandsDispatch, NamesMatchExactly) {
  FakeApp app;
  for (const char* name : {"Update_ytdlp", "update_ytdlp ", "check_ytdlp"})
    EXPECT_FALSE(dispatch(app, name).handled) << name;
}

}  // namespace
}  // namespace vorin
