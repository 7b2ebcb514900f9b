// The real yt-dlp and ffmpeg (copies of Debian's, as the bootstrap installs them) against media
// that the test makes with ffmpeg and serves itself on 127.0.0.1.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/download_commands.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/download/output_template.hpp"
#include "services/settings_store.hpp"
#include "support/download_support.hpp"

namespace vorin {
namespace {

using test::count_events;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A small file server on a free loopback port. Paths under "/slow/" are the same files, but a
// media chunk there is only answered once release() was called: a download from there shows
// progress and cannot end before the test has done what it does meanwhile.
class LoopbackServer {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, then reads the chosen port back
  // with getsockname. The || chain stops at the first failing step, and any failure throws before
  // the accept thread exists.
  explicit LoopbackServer(fs::path root) : root_(std::move(root)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    // getsockname returns the port in network byte order, hence ntohs; base() builds every URL
    // from this value.
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port_ are ready, because accept_loop uses both.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The order matters. stopping_ is set first so accept_loop returns instead of retrying when
  // accept fails. release() wakes connections blocked on a slow chunk so their threads can end.
  // shutdown makes the blocked accept4 return. The acceptor is joined before connections_ is
  // locked, so no thread is added while they are joined.
  ~LoopbackServer() {
    stopping_ = true;
    release();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
  }

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

  // released_ is never reset: once one test has released, every later /slow/ chunk of the suite's
  // shared server is answered at once.
  void release() {
    std::lock_guard lock(release_mutex_);
    released_ = true;
    released_changed_.notify_all();
  }

 private:
  // A failed accept is retried unless the server is stopping; each client is served on a thread of
  // its own, kept in connections_ for the destructor to join.
  void accept_loop() {
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  // send may write only part of the bytes, so it loops. MSG_NOSIGNAL turns a closed peer into an
  // error return instead of SIGPIPE, and on an error the rest is dropped.
  static void send_all(int client, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Reads only until the end of the headers, or until the peer closes or fails. Of the request
  // only the method and the target are used, and the query is dropped, so "/plain.html?age=18"
  // serves "/plain.html".
  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::istringstream first_line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    first_line >> method >> target;
    std::string path = target.substr(0, target.find('?'));
    // A client killed before its request was whole (a cancelled yt-dlp) gets no answer.
    if (!path.starts_with("/")) {
      ::close(client);
      return;
    }
    // substr(5) keeps the leading slash: "/slow/clip.mpd" becomes "/clip.mpd". Only media chunks,
    // named "chunk-..." by the ffmpeg command in SetUpTestSuite, wait for release(); the manifest
    // and init segments are answered at once, and the lock is held only for the wait.
    if (path.starts_with("/slow/")) {
      path = path.substr(5);
      std::unique_lock lock(release_mutex_);
      if (path.starts_with("/chunk-")) released_changed_.wait(lock, [this] { return released_; });
    }
    std::string body;
    std::string status = "404 Not Found";
    // Any path containing ".." gets 404. substr(1) drops the leading slash so the path is taken
    // relative to root_. A folder also gets 404, because it is not a regular file.
    if (path.find("..") == std::string::npos) {
      std::ifstream in(root_ / path.substr(1), std::ios::binary);
      if (in && fs::is_regular_file(root_ / path.substr(1))) {
        body.assign(std::istreambuf_iterator<char>(in), {});
        status = "200 OK";
      }
    }
    std::string type = path.ends_with(".html")  ? "text/html; charset=utf-8"
                       : path.ends_with(".mpd") ? "application/dash+xml"
                                                : "application/octet-stream";
    // Connection: close with an exact Content-Length. A HEAD request gets the same headers,
    // including the length of the body it is not sent.
    send_all(client, fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                 "Connection: close\r\n\r\n",
                                 status, type, body.size()));
    if (method != "HEAD") send_all(client, body);
    ::close(client);
  }

  fs::path root_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  // Guards released_ only; mutex_ guards connections_.
  std::mutex release_mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::vector<std::thread> connections_;
};

// The tools the tests run directly, from the folder named by VORIN_TOOLS_BIN, as opposed to the
// per-test copies made in SetUp.
fs::path tool(const char* name) { return fs::path(VORIN_TOOLS_BIN) / name; }

// The longest wait for a step of the real tools: a bound that only keeps a broken run from
// hanging, sized for a loaded machine with two processors, where they take many times what
// they take on an idle one.
constexpr std::chrono::minutes kToolPatience(5);

// A page whose JSON-LD VideoObject carries the record the analysis returns. {0} is the server
// base, {1} the media path under it, {2} the title and {3} an ISO 8601 duration; the doubled
// braces are literal braces for fmt.
std::string page(const std::string& base, const std::string& media,
                 const std::string& name = "Sample Clip", const std::string& duration = "PT3S") {
  return fmt::format(
      R"(<!DOCTYPE html>
<html><head><title>Clip page</title>
<script type="application/ld+json">
{{"@context":"https://schema.org","@type":"VideoObject","name":"{2}",
"thumbnailUrl":"{0}/thumb.jpg","duration":"{3}","uploadDate":"2024-01-01",
"author":{{"@type":"Person","name":"Test Channel"}},"contentUrl":"{0}/{1}"}}
</script></head><body>clip</body></html>
)",
      base, media, name, duration);
}

// The scratch app, the media files and the server are built once per suite and shared through
// static members. Each test gets its own FakeApp, AppState and tool copies.
class DownloadIntegration : public ::testing::Test {
 protected:
  // The environment changes are process-wide and stay for the whole suite.
  static void SetUpTestSuite() {
    scratch_ = new test::FakeApp();
    // yt-dlp reads no configuration or cache of the machine's user.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      ::setenv(name, (scratch_->root() / "home").c_str(), 1);
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    site_ = scratch_->root() / "site";
    fs::create_directories(site_);
    // Three video renditions and one AAC audio as DASH: real formats for every choice.
    auto made =
        platform::run_process_output(tool("ffmpeg"), {"-hide_banner",
                                                      "-loglevel",
                                                      "error",
                                                      "-f",
                                                      "lavfi",
                                                      "-i",
                                                      "testsrc2=size=1920x1080:rate=25:duration=3",
                                                      "-f",
                                                      "lavfi",
                                                      "-i",
                                                      "sine=frequency=440:duration=3",
                                                      "-map",
                                                      "0:v",
                                                      "-map",
                                                      "0:v",
                                                      "-map",
                                                      "0:v",
                                                      "-map",
                                                      "1:a",
                                                      "-c:v",
                                                      "libx264",
                                                      "-preset",
                                                      "ultrafast",
                                                      "-g",
                                                      "25",
                                                      "-b:v:0",
                                                      "1500k",
                                                      "-s:v:0",
                                                      "1920x1080",
                                                      "-b:v:1",
                                                      "800k",
                                                      "-s:v:1",
                                                      "1280x720",
                                                      "-b:v:2",
                                                      "300k",
                                                      "-s:v:2",
                                                      "640x360",
                                                      "-c:a",
                                                      "aac",
                                                      "-b:a",
                                                      "64k",
                                                      "-f",
                                                      "dash",
                                                      "-seg_duration",
                                                      "1",
                                                      "-use_template",
                                                      "1",
                                                      "-use_timeline",
                                                      "0",
                                                      "-media_seg_name",
                                                      "chunk-$RepresentationID$-$Number%05d$.$ext$",
                                                      "-adaptation_sets",
                                                      "id=0,streams=v id=1,streams=a",
                                                      (site_ / "clip.mpd").string()});
    // ffmpeg numbers the DASH representations in map order: the three video renditions become 0 to
    // 2 and the audio 3, which the full-disk test relies on.
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_EQ(made->exit_code, 0) << made->stderr_bytes;
    // Twenty minutes of sound, whose conversion to mp3 lasts long enough to be cancelled.
    auto track = platform::run_process_output(
        tool("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=1200:sample_rate=22050", "-ac", "1", "-c:a",
                         "flac", (site_ / "long.flac").string()});
    ASSERT_TRUE(track.has_value()) << track.error();
    ASSERT_EQ(track->exit_code, 0) << track->stderr_bytes;
    // Sound of a minute and of twenty seconds, for files whose length tells them apart.
    for (const auto& [name, seconds] :
         {std::pair{"minute.flac", 60}, std::pair{"short.flac", 20}}) {
      auto made_track = platform::run_process_output(
          tool("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           fmt::format("sine=frequency=440:duration={}:sample_rate=22050", seconds),
                           "-ac", "1", "-c:a", "flac", (site_ / name).string()});
      ASSERT_TRUE(made_track.has_value()) << made_track.error();
      ASSERT_EQ(made_track->exit_code, 0) << made_track->stderr_bytes;
    }
    // Started only after every media file exists. The pages are written after it because they
    // embed its base URL with the chosen port.
    server_ = new LoopbackServer(site_);
    std::ofstream(site_ / "clip.html") << page(server_->base(), "clip.mpd");
    // The manifest is fetched under /slow/, and the chunks it names resolve relative to it, so
    // they are requested under /slow/ too and wait for release().
    std::ofstream(site_ / "slow.html") << page(server_->base(), "slow/clip.mpd");
    std::ofstream(site_ / "long.html") << page(server_->base(), "long.flac", "Long Track", "PT20M");
    // Both pages share the title "Twin" but differ in length, so the files made from them can be
    // told apart by seconds_read.
    std::ofstream(site_ / "minute.html") << page(server_->base(), "minute.flac", "Twin", "PT1M");
    std::ofstream(site_ / "short.html") << page(server_->base(), "short.flac", "Twin", "PT20S");
  }

  // The server goes first, so its threads have ended before the scratch folder holding site_ is
  // removed.
  static void TearDownTestSuite() {
    delete server_;
    delete scratch_;
  }

  // Each test copies the tools into its own app's data folder. tool_process_running can then look
  // for this app's path alone, and the merge test can swap this ffmpeg without touching the shared
  // one.
  void SetUp() override {
    fs::path tools = app.data_dir() / "tools";
    fs::create_directories(tools);
    fs::copy_file(tool("yt-dlp"), tools / "yt-dlp");
    fs::copy_file(tool("ffmpeg"), tools / "ffmpeg");
    fs::copy_file(tool("ffprobe"), tools / "ffprobe");
    ToolStatus status;
    status.yt_dlp_ready = true;
    status.ffmpeg_ready = true;
    status.tools_dir = tools.string();
    state = std::make_shared<AppState>(status);
    app.manage_state(state);
  }

  std::string link(const char* name) const { return server_->base() + "/" + name; }

  // On a failed analysis it records a failure and returns an empty VideoInfo, so the steps that
  // follow run against default fields.
  VideoInfo analyze(const std::string& url) {
    auto result = test::dispatch(app, "analyze_video", {{"url", url}});
    EXPECT_TRUE(result.reply.has_value()) << result.reply.error();
    auto video = video_info_from_value(nlohmann::json::parse(result.reply.value_or("null")));
    EXPECT_TRUE(video.has_value());
    return video.value_or(VideoInfo{});
  }

  // Runs one queue over `items` into a folder of its own; answers the items afterwards.
  std::vector<QueueItem> download(const std::string& folder, const std::vector<QueueItem>& items,
                                  const std::function<void()>& while_running = {},
                                  const std::string& name_template = "%(title)s.%(ext)s") {
    // Settings are rewritten on every call, so each download uses its own folder under the app
    // root and its own template.
    AppSettings settings = default_settings();
    settings.download_dir = (app.root() / folder).string();
    settings.filename_template = name_template;
    EXPECT_TRUE(write_settings(app, settings).has_value());
    std::size_t before = count_events(app, "queue-updated");
    auto started = start_queue(app, *state);
    EXPECT_TRUE(started.has_value()) << started.error();
    if (while_running) while_running();
    // start_queue, two per item (taken, finished), the end.
    EXPECT_TRUE(app.wait_for_events("queue-updated", before + 2 * items.size() + 2, kToolPatience));
    std::vector<QueueItem> after;
    // The result follows the queue's order, not the order of `items`, and leaves out entries not
    // passed in.
    for (const auto& item : **state->queue->lock())
      for (const auto& wanted : items)
        if (item.id == wanted.id) after.push_back(item);
    return after;
  }

  QueueItem add(const VideoInfo& video, const char* format, const char* quality) {
    auto item = add_to_queue(*state, app, video, format, quality);
    EXPECT_TRUE(item.has_value()) << item.error();
    return item.value_or(QueueItem{});
  }

  // Parses every download-progress payload and counts those whose task_id matches.
  std::size_t progress_events_of(const std::string& task_id) {
    std::size_t count = 0;
    for (const auto& event : app.events_named("download-progress"))
      if (nlohmann::json::parse(event.payload)["task_id"] == task_id) ++count;
    return count;
  }

  // What ffmpeg reports of a media file's streams.
  static std::string streams_of(const std::string& file) {
    // ffmpeg given only an input prints that input's streams to stderr and exits with an error, so
    // the exit code is ignored; the result is "" only when ffmpeg could not be run.
    auto probe = platform::run_process_output(tool("ffmpeg"), {"-hide_banner", "-i", file});
    return probe ? probe->stderr_bytes : "";
  }

  // The file must sit directly in the download folder; templates with subfolders are checked by
  // other tests instead.
  void expect_done(const QueueItem& item, const std::string& folder, const char* extension) {
    EXPECT_EQ(item.status, QueueStatus::done) << item.error_message.value_or("");
    ASSERT_TRUE(item.output_path.has_value());
    fs::path file(*item.output_path);
    EXPECT_EQ(file.parent_path(), app.root() / folder);
    EXPECT_EQ(file.extension(), extension);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_GT(fs::file_size(file), 0u);
    EXPECT_GE(progress_events_of(item.id), 1u);
  }

  static inline test::FakeApp* scratch_ = nullptr;
  static inline LoopbackServer* server_ = nullptr;
  static inline fs::path site_;

  test::FakeApp app;
  std::shared_ptr<AppState> state;
};

// The expected id is the page's file name without its extension, and the duration 3.0 comes from
// the page's PT3S.
TEST_F(DownloadIntegration, AnalysisGivesTheRecordOfThePage) {
  VideoInfo video = analyze(link("clip.html"));
  EXPECT_EQ(video.id, "clip");
  EXPECT_EQ(video.title, "Sample Clip");
  EXPECT_EQ(video.thumbnail, server_->base() + "/thumb.jpg");
  EXPECT_EQ(video.duration, 3.0);
  EXPECT_EQ(video.channel, "Test Channel");
  EXPECT_EQ(video.webpage_url, link("clip.html"));
}

// The cases share one analysis but each downloads into a folder of its own. After each, a second
// add of the same link must be refused while the done entry is there, and the entry is then
// removed.
TEST_F(DownloadIntegration, EveryFormatEndsDoneAndARepeatFindsTheFileThere) {
  VideoInfo video = analyze(link("clip.html"));

  struct Case {
    const char* folder;
    const char* format;
    const char* quality;
    const char* extension;
    const char* size;  // of the video stream, when there is one
  };
  const Case cases[] = {{"best", "mp4", "best", ".mp4", "1920x1080"},
                        {"720p", "mp4", "720p", ".mp4", "1280x720"},
                        {"mp3", "mp3", "best", ".mp3", nullptr},
                        {"m4a", "m4a", "best", ".m4a", nullptr}};
  // Video sizes are checked only for mp4: "best" must give the 1920x1080 rendition and "720p" the
  // 1280x720 one. Every output must have an audio stream.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    QueueItem item = add(video, c.format, c.quality);
    auto done = download(c.folder, {item});
    ASSERT_EQ(done.size(), 1u);
    expect_done(done[0], c.folder, c.extension);
    EXPECT_EQ(done[0].output_path,
              (app.root() / c.folder / (std::string("Sample Clip") + c.extension)).string());
    std::string streams = streams_of(done[0].output_path.value_or(""));
    if (c.size) {
      EXPECT_THAT(streams, HasSubstr(c.size));
    }
    EXPECT_THAT(streams, HasSubstr("Audio:"));
    // A done entry blocks its link until it is removed.
    EXPECT_FALSE(add_to_queue(*state, app, video, c.format, c.quality).has_value());
    ASSERT_TRUE(remove_from_queue(*state, app, item.id).has_value());
  }

  // A repeat into the folder where the first case already wrote its file must end done at the same
  // path. It must report the skip message in a done progress event rather than download again.
  QueueItem again = add(video, "mp4", "best");
  auto repeated = download("best", {again});
  ASSERT_EQ(repeated.size(), 1u);
  expect_done(repeated[0], "best", ".mp4");
  EXPECT_EQ(repeated[0].output_path, (app.root() / "best" / "Sample Clip.mp4").string());
  bool skipped = false;
  for (const auto& event : app.events_named("download-progress")) {
    auto payload = nlohmann::json::parse(event.payload);
    if (payload["task_id"] == again.id && payload["stage"] == "done" &&
        payload["message"] == "File đã tồn tại, bỏ qua.")
      skipped = true;
  }
  EXPECT_TRUE(skipped);
}

// Templates may add a subfolder, climb out of the download folder with "..", or be absolute. The
// result must be the file yt-dlp wrote, found where the template put it.
TEST_F(DownloadIntegration, TheResultIsTheFileYtdlpWroteWhereverTheTemplatePutsIt) {
  VideoInfo video = analyze(link("clip.html"));
  const fs::path root = app.root();
  struct Case {
    std::string folder;
    std::string name_template;
    fs::path file;
  };
  // "up" writes to root/up-out, because "../up-out" is taken from the download folder root/up.
  const Case cases[] = {
      {"sub", "sub/%(title)s.%(ext)s", root / "sub" / "sub" / "Sample Clip.mp4"},
      {"up", "../up-out/%(title)s.%(ext)s", root / "up-out" / "Sample Clip.mp4"},
      {"abs", (root / "abs-out" / "%(title)s.%(ext)s").string(),
       root / "abs-out" / "Sample Clip.mp4"},
      {"older", "%(title)s.%(ext)s", root / "older" / "Sample Clip.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // An earlier, unrelated media file in the download folder is never the result.
    fs::path older = root / c.folder / "Older Clip.mp4";
    test::write_file(older, "not this one");
    // Backdated by an hour so it is never the newest file, and it must still hold its text
    // afterwards.
    fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));

    QueueItem item = add(video, "mp4", "best");
    auto done = download(c.folder, {item}, {}, c.name_template);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, QueueStatus::done) << done[0].error_message.value_or("");
    EXPECT_EQ(done[0].output_path, c.file.string());
    EXPECT_THAT(streams_of(c.file.string()), HasSubstr("Audio:"));
    EXPECT_EQ(test::read_file(older), "not this one");
    ASSERT_TRUE(remove_from_queue(*state, app, item.id).has_value());
  }
}

// The twenty-minute track makes the mp3 conversion long enough to cancel midway. The repeat must
// then yield a whole file at the same path.
TEST_F(DownloadIntegration, ACancelDuringTheConversionLeavesNoHalfFileAndARepeatEndsWhole) {
  VideoInfo track = analyze(link("long.html"));
  const fs::path mp3 = app.root() / "convert" / "Long Track.mp3";
  QueueItem first = add(track, "mp3", "best");
  auto cancelled = download("convert", {first}, [&] {
    // Cancelled once the converter has written part of the file.
    ASSERT_TRUE(test::eventually(
        [&] {
          std::error_code error;
          // The error_code overload of file_size returns the largest uintmax_t on failure, which
          // is > 0, so the check on error is what keeps a missing file from passing.
          return fs::file_size(mp3, error) > 0 && !error;
        },
        kToolPatience));
    EXPECT_TRUE(test::dispatch(app, "cancel_download").reply.has_value());
  });
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].status, QueueStatus::canceled);
  EXPECT_EQ(cancelled[0].error_message, "Đã hủy.");
  EXPECT_FALSE(fs::exists(mp3));

  QueueItem again = add(track, "mp3", "best");
  auto done = download("convert", {again});
  ASSERT_EQ(done.size(), 1u);
  expect_done(done[0], "convert", ".mp3");
  EXPECT_EQ(done[0].output_path, mp3.string());
  // A whole file carries the full length in its header; a cut one tells less.
  EXPECT_THAT(streams_of(mp3.string()), HasSubstr("Duration: 00:20:00"));
}

// The longest start of `text` that takes at most `bytes` bytes and ends on a whole character.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  // For example, with characters of three bytes each and bytes = 217, text[217] is a continuation
  // byte and text[216] a lead byte, so the cut falls at 216.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The name yt-dlp gives a video of `fields` by `name_template` and the options after it.
std::string name_by_ytdlp(const fs::path& scratch, nlohmann::json fields,
                          const std::string& name_template,
                          const std::vector<std::string>& options = {}) {
  // The smallest record yt-dlp accepts here; update replaces top-level keys with those of
  // `fields`, or adds them.
  nlohmann::json info = {{"id", "abc"},
                         {"title", "Clip"},
                         {"ext", "mp4"},
                         {"url", "http://127.0.0.1:9/clip.mp4"},
                         {"extractor", "generic"},
                         {"extractor_key", "Generic"},
                         {"webpage_url", "http://127.0.0.1:9/clip.html"}};
  info.update(fields);
  test::write_file(scratch / "info.json", info.dump());
  // --simulate with --print filename makes yt-dlp print the name it would write, without fetching
  // anything. The options come after the template so a fitted template's arguments are taken with
  // it.
  std::vector<std::string> args = {"--load-info-json", (scratch / "info.json").string(),
                                   "--simulate",       "--print",
                                   "filename",         "-o",
                                   name_template};
  args.insert(args.end(), options.begin(), options.end());
  auto run = platform::run_process_output(tool("yt-dlp"), args);
  // Returns "" when yt-dlp could not be run, after recording a failure.
  EXPECT_TRUE(run.has_value() && run->exit_code == 0) << (run ? run->stderr_bytes : run.error());
  return run ? platform::trim_text(run->stdout_bytes) : "";
}

// Every folder of `name` within a name's length, and the file's own name with room for
// yt-dlp's temporary names.
bool fits(const std::string& name) {
  // Every part before a slash must fit kNameMax; the last part needs kTemporaryRoom more. A name
  // with no slash is checked by the last rule alone, and a leading slash gives an empty first
  // part.
  std::size_t begin = 0;
  for (std::size_t slash; (slash = name.find('/', begin)) != std::string::npos; begin = slash + 1)
    if (slash - begin > kNameMax) return false;
  return name.size() - begin + kTemporaryRoom <= kNameMax;
}

// For each template, yt-dlp names the file twice: once with the template as written, and once with
// what fit_output_template makes of it plus its arguments. Where the plain name fits, the two must
// match. A given expected name must match as well, and the fitted name must always fit and be
// valid UTF-8.
TEST_F(DownloadIntegration, NamesAreYtdlpsOwnWhereTheyFitAndFitWhereTheyWouldNot) {
  const std::string ja60 = repeated("日本語のタイトルです", 6);
  struct Case {
    std::string name_template;
    nlohmann::json fields;
    std::string name;  // empty: the name yt-dlp gives by the template as it is
  };
  const Case cases[] = {
      {"%(title)s.%(ext)s", {{"title", "Short: a/b?"}}, ""},
      // 180 bytes of title beside a short id: more than an equal share, and still whole.
      {"%(title)s [%(id)s].%(ext)s", {{"title", ja60}}, ""},
      // A title alone has 217 bytes: what a name leaves beside yt-dlp's temporary names and
      // the extension.
      {"%(title)s.%(ext)s", {{"title", std::string(217, 'x')}}, ""},
      {"%(title)s.%(ext)s", {{"title", std::string(300, 'x')}}, std::string(217, 'x') + ".mp4"},
      // A field without a text is written as yt-dlp writes it, with its own default or "NA".
      {"%(artist)s - %(title)s.%(ext)s", {{"artist", ""}}, ""},
      {"%(album)s - %(title)s.%(ext)s", nlohmann::json::object(), ""},
      {"%(artist|Unknown)s - %(title)s.%(ext)s", {{"artist", ""}}, ""},
      // An empty text counts as none: the next alternate is taken, and a replacement is not.
      {"%(artist,uploader)s - %(title)s.%(ext)s",
       {{"artist", ""}, {"uploader", "Uploader"}},
       "Uploader - Clip.mp4"},
      {"%(artist&has one|has none)s %(uploader&yes)s.%(ext)s", {{"artist", ""}}, ""},
      // A long default is cut like a value.
      {"%(artist|" + std::string(300, 'd') + ")s - %(title)s.%(ext)s",
       {{"artist", ""}},
       std::string(210, 'd') + " - Clip.mp4"},
      // Sanitized before it is cut: each of these ASCII signs takes three bytes in the name.
      {"%(title)s.%(ext)s",
       {{"title", repeated("a|b/c:d?", 30)}},
       repeated("a｜b⧸c：d？", 13) + "a｜b⧸c.mp4"},
      // Two long fields share the room; a short one leaves the rest to the long one.
      {"%(uploader)s - %(title)s.%(ext)s",
       {{"uploader", std::string(150, 'u')}, {"title", std::string(150, 't')}},
       std::string(107, 'u') + " - " + std::string(107, 't') + ".mp4"},
      {"%(uploader)s - %(title)s.%(ext)s",
       {{"uploader", "Up"}, {"title", std::string(300, 't')}},
       "Up - " + std::string(211, 't') + ".mp4"},
      {"%(title)s [%(id)s].%(ext)s",
       {{"title", repeated(ja60, 3)}},
       utf8_prefix(repeated(ja60, 3), 210) + " [abc].mp4"},
      // Every conversion is written as yt-dlp writes it, and cut.
      {"%(title)U.%(ext)s", {{"title", std::string(300, 'x')}}, std::string(217, 'x') + ".mp4"},
      {"%(title)U %(title)+#U.%(ext)s", {{"title", "ﬁ Cafe\u0301"}}, ""},
      {"%(title)j %(title)+j %(title)q %(title)h %(title)r.%(ext)s",
       {{"title", "It's \"a\" & <b>: é"}},
       ""},
      {"%(tags)l %(tags)#l %(tags)j %(tags)#q %(title).7B %(title)B.%(ext)s",
       {{"tags", {"a b", "c'd"}}, {"title", repeated(ja60, 2)}},
       ""},
      {"%(title)-12.4s|%(title)12s|%(title)#S|%(title)c|%(view_count)c.%(ext)s",
       {{"title", "Ça va? bien"}, {"view_count", 0}},
       ""},
      {"%(view_count)05d %(view_count-1000)d %(like_count,view_count)d %(like_count|none)d "
       "%(filesize)D %(filesize)#.1D.%(ext)s",
       {{"view_count", 42}, {"filesize", 123456789}},
       ""},
      // An alternate that is not taken is not converted.
      {"%(title,duration)U.%(ext)s", {{"duration", 61}}, ""},
      // x, X and o refuse the numbers yt-dlp hands them and write the default for anything else;
      // so does the name, though a stand-in for an alternate, a default or a replacement that is
      // not used is a number.
      {"%(id,title)x %(id)#x %(nope,id,title)X %(id,title)o %(title|7)x %(title,like_count|7)#X "
       "%(nope,like_count&9|d)05o %(artist,nope|5)x %(view_count&yes)x.%(ext)s",
       {{"id", "2abc"}, {"artist", "x1"}, {"view_count", 255}},
       "NA NA NA NA 7 7 d 5 NA.mp4"},
      // Fields in folders are cut to a name's length.
      {"%(uploader)s/%(title)s.%(ext)s",
       {{"uploader", std::string(256, 'u')}},
       std::string(255, 'u') + "/Clip.mp4"},
      {"%(upload_date>%Y)s/%(uploader)s - %(upload_date>%m)s/%(title)s.%(ext)s",
       {{"uploader", "Up"}, {"upload_date", "20230102"}},
       ""},
      // Counters and durations as the name holds them.
      {"%(autonumber)s %(autonumber+1)s %(autonumber|x)s %(autonumber)03d %(autonumber).3s "
       "%(video_autonumber)s %(playlist_index)s - %(title)s.%(ext)s",
       nlohmann::json::object(), "00001 2.0 1 001 1 1 NA - Clip.mp4"},
      {"%(duration_string)s %(duration_string,title)s %(duration>%H-%M-%S)s.%(ext)s",
       {{"duration", 3723}},
       "1-02-03 1-02-03 01-02-03.mp4"},
  };
  // One scratch info.json, overwritten by each call to name_by_ytdlp.
  fs::path scratch = app.root() / "names";
  fs::create_directories(scratch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_template + " " + c.fields.dump().substr(0, 60));
    // value() throws if the template cannot be fitted, which ends the test with an error.
    FittedTemplate fitted = fit_output_template(c.name_template).value();
    std::string name = name_by_ytdlp(scratch, c.fields, fitted.output_template, fitted.arguments);
    std::string own = name_by_ytdlp(scratch, c.fields, c.name_template);
    if (fits(own)) {
      EXPECT_EQ(name, own);
    }
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_TRUE(fits(name)) << name.size();
    EXPECT_TRUE(platform::is_valid_utf8(name));
  }
}

// The pages are added to the shared site at test time and use the same media as clip.html, so only
// the title differs. The file name must be the title cut at a whole character within 217 bytes, in
// the template's subfolder where it has one.
TEST_F(DownloadIntegration, ALongTitleDownloadsUnderANameThatFits) {
  // 120 Japanese characters (360 bytes) and 300 Vietnamese ones (420 bytes).
  const std::string japanese = repeated("日本語のタイトルです", 12);
  const std::string vietnamese = repeated("Tuyển tập nhạc Việt ", 14) + "Tuyển tập nhạc Việt!";
  std::ofstream(site_ / "ja.html") << page(server_->base(), "clip.mpd", japanese);
  std::ofstream(site_ / "vi.html") << page(server_->base(), "clip.mpd", vietnamese);
  struct Case {
    const char* page;
    const std::string& title;
    std::string folder;
    std::string name_template;
    fs::path parent;
  };
  const fs::path root = app.root();
  const Case cases[] = {
      {"ja.html", japanese, "ja", "%(title)s.%(ext)s", root / "ja"},
      {"ja.html", japanese, "ja-sub", "sub/%(title)s.%(ext)s", root / "ja-sub" / "sub"},
      {"vi.html", vietnamese, "vi", "%(title)s.%(ext)s", root / "vi"},
      {"vi.html", vietnamese, "vi-sub", "sub/%(title)s.%(ext)s", root / "vi-sub" / "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    VideoInfo video = analyze(link(c.page));
    EXPECT_EQ(video.title, c.title);
    QueueItem item = add(video, "mp4", "best");
    auto done = download(c.folder, {item}, {}, c.name_template);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, QueueStatus::done) << done[0].error_message.value_or("");
    const fs::path file = c.parent / (utf8_prefix(c.title, 217) + ".mp4");
    EXPECT_EQ(done[0].output_path, file.string());
    EXPECT_THAT(streams_of(file.string()), HasSubstr("Audio:"));
    ASSERT_TRUE(remove_from_queue(*state, app, item.id).has_value());
  }
}

// A tmpfs of its own for the download folder, unmounted at the end.
class SmallDisk {
 public:
  // Only creates the folder; nothing is mounted until mount() succeeds.
  explicit SmallDisk(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
  }
  // A lazy unmount, so files still open on the tmpfs do not keep it from being detached.
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // The reason when the disk cannot be had.
  std::optional<std::string> mount(std::size_t bytes) {
    std::string options = fmt::format("size={}", bytes);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", mounted_ ? MS_REMOUNT : 0, options.c_str()) != 0)
      return fmt::format("cannot mount a tmpfs on {}: {}", folder_.string(), std::strerror(errno));
    mounted_ = true;
    return std::nullopt;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Rounds up to whole 4096-byte pages: 1 byte and 4096 bytes give 1 page, 4097 bytes give 2.
std::size_t pages(std::uintmax_t bytes) { return static_cast<std::size_t>((bytes + 4095) / 4096); }

TEST_F(DownloadIntegration, AFullDiskLeavesNothingThatStopsTheNextTry) {
  // The clip's sound as yt-dlp writes it for mp3: the init segment and its chunks, one file.
  std::uintmax_t audio = 0;
  std::uintmax_t largest_chunk = 0;
  for (const auto& entry : fs::directory_iterator(site_)) {
    // Representation 3: its init segment, then its chunks.
    std::string name = entry.path().filename().string();
    // Representation 3 is the audio, given the map order of the ffmpeg command in SetUpTestSuite.
    if (name != "init-stream3.m4s" && !name.starts_with("chunk-3-")) continue;
    audio += entry.file_size();
    largest_chunk = std::max(largest_chunk, entry.file_size());
  }
  ASSERT_GT(audio, 0u);
  // Room to download it, chunk by chunk beside yt-dlp's state file, and then too little for the
  // fix-up of its container, which writes it once more.
  SmallDisk disk(app.root() / "full");
  // For example, 50,000 bytes of audio (13 pages) and a largest chunk of 17,000 bytes (5 pages)
  // give a disk of 20 pages, 81,920 bytes. Mounting needs privileges the run may lack, in which
  // case the test is skipped.
  if (auto refused = disk.mount(4096 * (pages(audio) + pages(largest_chunk) + 2)))
    GTEST_SKIP() << *refused;

  VideoInfo video = analyze(link("clip.html"));
  QueueItem first = add(video, "mp3", "best");
  auto failed = download("full", {first});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, QueueStatus::error);
  // The failure must be the run's generic exit-code message, and it must leave neither the m4a nor
  // the mp3 behind.
  EXPECT_EQ(failed[0].error_message, "yt-dlp kết thúc với mã lỗi.");

  // The disk filled once the sound was whole under its name, as the fix-up began.
  const std::string fixup = "[FixupM4a] Correcting container of \"" +
                            (app.root() / "full" / "Sample Clip.m4a").string() + "\"";
  auto texts = test::log_texts(app);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [&](const std::string& text) { return text.ends_with(fixup); }));
  EXPECT_FALSE(fs::exists(app.root() / "full" / "Sample Clip.m4a"));
  EXPECT_FALSE(fs::exists(app.root() / "full" / "Sample Clip.mp3"));

  // 64 << 20 is 64 MiB, ample for the retry.
  ASSERT_EQ(disk.mount(64 << 20), std::nullopt);
  QueueItem again = add(video, "mp3", "best");
  auto done = download("full", {again});
  ASSERT_EQ(done.size(), 1u);
  expect_done(done[0], "full", ".mp3");
  EXPECT_THAT(streams_of(done[0].output_path.value_or("")), HasSubstr("Duration: 00:00:03"));
}

// "age" appears in a folder, in a query and in a link without a scheme. Each must fail as an
// ordinary analysis failure with the usual prefix, never as an age check.
TEST_F(DownloadIntegration, ALinkHoldingAgeIsNotAnAgeCheck) {
  const std::string no_video = "<!DOCTYPE html><html><body>no video here</body></html>";
  fs::create_directories(site_ / "age");
  test::write_file(site_ / "plain.html", no_video);
  test::write_file(site_ / "age" / "plain.html", no_video);
  const std::string base = server_->base();
  for (const std::string& url :
       {link("age/missing.html"), link("missing.html?age=18"), link("plain.html?age=18"),
        link("age/plain.html"),
        base.substr(std::string("http://").size()) + "/plain.html?age=18"}) {
    SCOPED_TRACE(url);
    auto result = test::dispatch(app, "analyze_video", {{"url", url}});
    ASSERT_FALSE(result.reply.has_value());
    EXPECT_THAT(result.reply.error(), ::testing::StartsWith("Không thể lấy thông tin video: "));
  }
}

TEST_F(DownloadIntegration, ANetworkFailureIsNotAnAgeCheck) {
  auto result = test::dispatch(app, "analyze_video", {{"url", link("missing.html")}});
  ASSERT_FALSE(result.reply.has_value());
  // A 404 keeps the usual prefix, followed by yt-dlp's own error text.
  EXPECT_THAT(result.reply.error(),
              ::testing::StartsWith("Không thể lấy thông tin video: ERROR: [generic] None: Unable "
                                    "to download webpage: HTTP Error 404: Not Found"));
}

// /proc/<pid>/cmdline holds the arguments separated by NULs, so the find matches the tools path
// inside any single argument. Entries that are not processes read as empty.
bool tool_process_running(const fs::path& tools) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(tools.string()) != std::string::npos) return true;
  }
  return false;
}

// How long the sound of `file` lasts as ffmpeg reads it to its end, whatever its header says.
double seconds_read(const fs::path& file) {
  auto read = platform::run_process_output(
      tool("ffmpeg"), {"-hide_banner", "-nostdin", "-i", file.string(), "-map", "0:a:0", "-c",
                       "copy", "-f", "null", "-"});
  if (!read || read->exit_code != 0) return -1;
  std::size_t at = read->stderr_bytes.rfind("time=");
  if (at == std::string::npos) return -1;
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (std::sscanf(read->stderr_bytes.c_str() + at, "time=%d:%d:%lf", &hours, &minutes, &seconds) !=
      3)
    return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted so the listing can be compared with a fixed vector whatever order the directory gives.
  std::sort(names.begin(), names.end());
  return names;
}

// True once a done progress event of the task carried the skip message.
bool told_already_there(const test::FakeApp& app, const std::string& task_id) {
  for (const auto& event : app.events_named("download-progress")) {
    auto payload = nlohmann::json::parse(event.payload);
    if (payload["task_id"] == task_id && payload["stage"] == "done" &&
        payload["message"] == "File đã tồn tại, bỏ qua.")
      return true;
  }
  return false;
}

// Three leftovers sit under the target name in three folders: the first half of a whole mp3, that
// half with its frame count zeroed, and an empty file. Each must end as a whole, roughly
// sixty-second file at the same path, alone in its folder.
TEST_F(DownloadIntegration, ALeftoverThatIsNoWholeFileIsReplacedByTheWholeOne) {
  VideoInfo video = analyze(link("minute.html"));
  ASSERT_EQ(video.duration, 60.0);
  // The whole mp3 of the sound; a run killed during its conversion leaves a part of it.
  const fs::path whole = app.root() / "whole.mp3";
  auto made = platform::run_process_output(
      tool("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", (site_ / "minute.flac").string(),
                       "-c:a", "libmp3lame", "-q:a", "0", whole.string()});
  ASSERT_TRUE(made && made->exit_code == 0);
  const std::string bytes = test::read_file(whole);
  // As the encoder leaves it when it is killed: its frame count is written only at the end.
  std::string unfinished = bytes.substr(0, bytes.size() / 2);
  std::size_t tag = unfinished.find("Xing");
  ASSERT_NE(tag, std::string::npos);
  // Zeroes the four bytes that start eight past the tag.
  unfinished.replace(tag + 8, 4, std::string(4, '\0'));
  struct Case {
    const char* folder;
    std::string leftover;
  };
  for (const Case& c : {Case{"cut", bytes.substr(0, bytes.size() / 2)}, Case{"killed", unfinished},
                        Case{"empty", ""}}) {
    SCOPED_TRACE(c.folder);
    const fs::path leftover = app.root() / c.folder / "Twin.mp3";
    test::write_file(leftover, c.leftover);
    QueueItem item = add(video, "mp3", "best");
    auto done = download(c.folder, {item});
    ASSERT_EQ(done.size(), 1u);
    expect_done(done[0], c.folder, ".mp3");
    EXPECT_EQ(done[0].output_path, leftover.string());
    EXPECT_NEAR(seconds_read(leftover), 60.0, 2.0);
    // The sound it was converted from goes too.
    EXPECT_EQ(names_in(app.root() / c.folder), std::vector<std::string>{"Twin.mp3"});
    ASSERT_TRUE(remove_from_queue(*state, app, item.id).has_value());
  }
}

// The minute's file, queued first, takes the plain name and the twenty-second one gets " (2)";
// seconds_read proves which file is which. The minute's repeat must find its own file, not the
// other, and add no third file.
TEST_F(DownloadIntegration, TwoVideosOfOneTitleGetFilesOfTheirOwn) {
  VideoInfo minute = analyze(link("minute.html"));
  VideoInfo twenty = analyze(link("short.html"));
  ASSERT_EQ(minute.title, twenty.title);
  QueueItem first = add(minute, "mp3", "best");
  QueueItem second = add(twenty, "mp3", "best");
  auto done = download("twins", {first, second});
  ASSERT_EQ(done.size(), 2u);
  const fs::path folder = app.root() / "twins";
  expect_done(done[0], "twins", ".mp3");
  expect_done(done[1], "twins", ".mp3");
  EXPECT_EQ(done[0].output_path, (folder / "Twin.mp3").string());
  EXPECT_EQ(done[1].output_path, (folder / "Twin (2).mp3").string());
  EXPECT_NEAR(seconds_read(folder / "Twin.mp3"), 60.0, 2.0);
  EXPECT_NEAR(seconds_read(folder / "Twin (2).mp3"), 20.0, 2.0);

  // The first video again finds its own file.
  ASSERT_TRUE(remove_from_queue(*state, app, first.id).has_value());
  QueueItem again = add(minute, "mp3", "best");
  auto repeated = download("twins", {again});
  ASSERT_EQ(repeated.size(), 1u);
  expect_done(repeated[0], "twins", ".mp3");
  EXPECT_EQ(repeated[0].output_path, (folder / "Twin.mp3").string());
  EXPECT_TRUE(told_already_there(app, again.id));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Twin (2).mp3", "Twin.mp3"}));
}

TEST_F(DownloadIntegration, AnMp3BesideTheM4aOfOneVideoLeavesBothInAFolderNamedAsATemplate) {
  // The folder's name is taken as it is written, never as fields of a template.
  const std::string folder_name = "100% off %(id)s";
  const fs::path folder = app.root() / folder_name;
  VideoInfo video = analyze(link("clip.html"));
  QueueItem m4a = add(video, "m4a", "best");
  auto first = download(folder_name, {m4a});
  ASSERT_EQ(first.size(), 1u);
  expect_done(first[0], folder_name, ".m4a");
  const fs::path m4a_file = folder / "Sample Clip.m4a";
  EXPECT_EQ(first[0].output_path, m4a_file.string());
  const std::string bytes = test::read_file(m4a_file);
  ASSERT_TRUE(remove_from_queue(*state, app, m4a.id).has_value());

  QueueItem mp3 = add(video, "mp3", "best");
  auto second = download(folder_name, {mp3});
  ASSERT_EQ(second.size(), 1u);
  expect_done(second[0], folder_name, ".mp3");
  EXPECT_EQ(second[0].output_path, (folder / "Sample Clip.mp3").string());
  // The mp3 of the same video must leave the m4a's bytes untouched.
  EXPECT_EQ(test::read_file(m4a_file), bytes);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Sample Clip.m4a", "Sample Clip.mp3"}));
}

TEST_F(DownloadIntegration, ACancelDuringTheMergeLeavesNoTemporaryFile) {
  // The ffmpeg that yt-dlp runs holds a merge, once written, until the cancel ends it.
  const fs::path tools = app.data_dir() / "tools";
  fs::rename(tools / "ffmpeg", tools / "real-ffmpeg");
  // The wrapper runs the real ffmpeg for every call. For a call whose arguments contain ".temp.",
  // the merge output, it then sleeps an hour in the same process, so the merge stays running until
  // the cancel ends it.
  test::write_script(tools / "ffmpeg",
                     "#!/bin/sh\nreal=\"$(dirname \"$0\")/real-ffmpeg\"\n"
                     "case \"$*\" in\n  *.temp.*) \"$real\" \"$@\"; exec sleep 3600 ;;\nesac\n"
                     "exec \"$real\" \"$@\"\n");
  const fs::path folder = app.root() / "merge";
  auto temporary_there = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.path().filename().native().find(".temp.") != std::string::npos) return true;
    return false;
  };
  VideoInfo video = analyze(link("clip.html"));
  QueueItem item = add(video, "mp4", "best");
  auto cancelled = download("merge", {item}, [&] {
    // Cancels only once a ".temp." file exists in the folder. Afterwards neither that file nor the
    // final mp4 may remain.
    ASSERT_TRUE(test::eventually(temporary_there, kToolPatience));
    EXPECT_TRUE(test::dispatch(app, "cancel_download").reply.has_value());
  });
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].status, QueueStatus::canceled);
  EXPECT_FALSE(temporary_there());
  EXPECT_FALSE(fs::exists(folder / "Sample Clip.mp4"));
}

TEST_F(DownloadIntegration, ACancelMidDownloadStopsTheRun) {
  // Built directly rather than analyzed, with the page link last; "slow" points at the page whose
  // chunks wait for release().
  VideoInfo slow{"slow", "Slow", "", std::nullopt, "C", link("slow.html")};
  VideoInfo next{"next", "Next", "", std::nullopt, "C", link("clip.html")};
  QueueItem first = add(slow, "mp4", "best");
  QueueItem second = add(next, "m4a", "best");
  // Cancels once the first item has shown progress, then releases the held chunks so the server's
  // threads can answer and end. Both items must end canceled, the second without having run.
  auto items = download("cancel", {first, second}, [&] {
    ASSERT_TRUE(test::eventually([&] { return progress_events_of(first.id) > 0; }, kToolPatience));
    auto cancelled = test::dispatch(app, "cancel_download");
    EXPECT_TRUE(cancelled.reply.has_value());
    server_->release();
  });
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    EXPECT_EQ(item.status, QueueStatus::canceled) << item.video.id;
    EXPECT_EQ(item.error_message, "Đã hủy.");
  }
  // Neither yt-dlp nor an ffmpeg it started is left running.
  EXPECT_TRUE(test::eventually([&] { return !tool_process_running(app.data_dir() / "tools"); },
                               kToolPatience));
}

}  // namespace
}  // namespace vorin
