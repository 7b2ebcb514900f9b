#include "services/settings_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "commands/download_commands.hpp"
#include "model/settings.hpp"
#include "platform/files.hpp"
#include "services/data_folders.hpp"
#include "support/download_support.hpp"
#include "support/fake_app.hpp"
#include "support/temp_folder.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::dispatch;
using test::FakeApp;
using test::LogCapture;
using test::read_file;
using test::write_file;

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", app.root().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (app.root() / "config").c_str(), 1);
  }
  fs::path config() const { return app.data_dir() / "config.json"; }
  fs::path kept() const { return app.data_dir() / "config.json.bad"; }
  // A record of many pages: a write of it is not over at once, even where a sync costs nothing.
  static AppSettings filled(char c, std::size_t size = 64 << 10) {
    AppSettings settings = default_settings();
    settings.download_dir = std::string(size, c);
    return settings;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(app.data_dir()))
      found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
  FakeApp app;
};

TEST(DataFolders, JoinTheirNamesToTheBaseFolders) {
  FakeApp app;
  EXPECT_EQ(*app_logs_dir(app), app.data_dir() / "logs");
  EXPECT_EQ(*app_tools_dir(app), app.data_dir() / "tools");
  EXPECT_EQ(*config_file_path(app), app.data_dir() / "config.json");
  EXPECT_EQ(*app_resource_dir(app), app.resource_dir());
  // Only paths: nothing is created.
  EXPECT_FALSE(fs::exists(app.data_dir()));
}

// Base folders whose names are not ASCII, or not even UTF-8, are handed on byte for byte.
class UnusualFolders : public FakeApp {
 public:
  std::expected<fs::path, std::string> resolve_app_data_dir() const override {
    return root() / "Người dùng \xff" / "com.zirk.vorin";
  }
  std::expected<fs::path, std::string> resolve_resource_dir() const override {
    return root() / "Ứng dụng";
  }
};

TEST(DataFolders, NamesOutsideAsciiStayUnchanged) {
  UnusualFolders app;
  const fs::path base = app.root() / "Người dùng \xff" / "com.zirk.vorin";
  EXPECT_EQ(app_tools_dir(app)->native(), base.native() + "/tools");
  EXPECT_EQ(config_file_path(app)->native(), base.native() + "/config.json");
  EXPECT_EQ(app_logs_dir(app)->native(), base.native() + "/logs");
  EXPECT_EQ(app_resource_dir(app)->native(), (app.root() / "Ứng dụng").native());
}

TEST(DataFolders, UnknownBaseFoldersGiveTheirTexts) {
  FakeApp app;
  app.data_dir_unknown = true;
  app.resource_dir_unknown = true;
  for (const auto& result : {app_logs_dir(app), app_tools_dir(app), config_file_path(app)})
    EXPECT_EQ(result.error(), "Failed to resolve app data dir: unknown path");
  EXPECT_EQ(app_resource_dir(app).error(), "Failed to resolve resource dir: unknown path");
}

TEST_F(SettingsStore, FirstReadWritesTheDefaultsInThePrettyForm) {
  auto result = dispatch(app, "get_settings");
  ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
  std::string downloads = (app.root() / "Downloads").string();
  EXPECT_EQ(*result.reply, nlohmann::ordered_json({{"download_dir", downloads},
                                                   {"default_format", "mp4"},
                                                   {"default_quality", "best"},
                                                   {"auto_update_ytdlp", true},
                                                   {"filename_template", "%(title)s.%(ext)s"},
                                                   {"check_app_update_on_startup", false}})
                               .dump());
  EXPECT_EQ(read_file(config()), "{\n  \"download_dir\": \"" + downloads +
                                     "\",\n  \"default_format\": \"mp4\",\n  \"default_quality\": "
                                     "\"best\",\n  \"auto_update_ytdlp\": true,\n  "
                                     "\"filename_template\": \"%(title)s.%(ext)s\",\n  "
                                     "\"check_app_update_on_startup\": false\n}");
}

TEST_F(SettingsStore, DeletedFileIsWrittenAgainAtTheNextRead) {
  ASSERT_TRUE(read_settings(app));
  fs::remove(config());
  ASSERT_TRUE(read_settings(app));
  EXPECT_EQ(read_file(config()), write_settings_pretty(default_settings()));
}

TEST_F(SettingsStore, UnreadableTextGivesDefaultsAndIsLeftUntilTheNextSave) {
  const std::string members =
      "\"default_format\": \"mp3\", \"default_quality\": \"720p\", \"auto_update_ytdlp\": false, "
      "\"filename_template\": \"%(id)s\", \"check_app_update_on_startup\": true";
  const std::string valid = "{\"download_dir\": \"/d\", " + members + "}";
  ASSERT_TRUE(settings_from_json(valid)) << "the base text must read";
  const std::string damaged[] = {
      "{\"download_dir\": ",                                                    // truncated
      "",                                                                       // empty
      "\xEF\xBB\xBF" + valid,                                                   // byte-order mark
      "{\"download_dir\": null, " + members + "}",                              // null for a text
      "{" + members + "}",                                                      // missing member
      "{\"download_dir\": \"/d\", \"download_dir\": \"/e\", " + members + "}",  // twice
      "{\"download_dir\": 5, " + members + "}",                                 // number for a text
      "{\"download_dir\": \"/d\", " + members + ",}",                           // trailing comma
      valid + " {}",                                                            // a second value
      "[1,2]",                                                                  // short array
  };
  for (const auto& text : damaged) {
    write_file(config(), text);
    auto settings = read_settings(app);
    ASSERT_TRUE(settings) << text;
    EXPECT_EQ(*settings, default_settings()) << text;
    EXPECT_EQ(read_file(config()), text);
  }
  AppSettings saved = default_settings();
  saved.default_format = "mp3";
  ASSERT_TRUE(dispatch(app, "save_settings",
                       {{"settings", nlohmann::json::parse(serialize_settings(saved))}})
                  .reply);
  EXPECT_EQ(*read_settings(app), saved);
  EXPECT_EQ(read_file(config()), write_settings_pretty(saved));
}

TEST_F(SettingsStore, UnreadableFileIsLoggedAndKeptBeforeASaveReplacesIt) {
  const std::string valid = write_settings_pretty(default_settings());
  struct Case {
    std::string text;
    std::string warning;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" + valid, "warning|config.json cannot be read, the defaults are used: " +
                                   settings_from_json("\xEF\xBB\xBF" + valid).error()},
      {"{\"download_dir\": \"/d\",}",
       "warning|config.json cannot be read, the defaults are used: " +
           settings_from_json("{\"download_dir\": \"/d\",}").error()},
      {"{\"download_dir\": \"\xff\"}",
       "warning|config.json cannot be read, the defaults are used: stream did not contain valid "
       "UTF-8"},
  };
  // An older copy stays as it is; each new one takes the next free name.
  write_file(kept(), "an older copy");
  AppSettings saved = default_settings();
  saved.default_quality = "720p";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    write_file(config(), c.text);
    {
      LogCapture log;
      EXPECT_EQ(read_settings(app), default_settings());
      EXPECT_TRUE(log.has(c.warning)) << c.warning;
    }
    ASSERT_TRUE(write_settings(app, saved));
    EXPECT_EQ(read_file(app.data_dir() / fmt::format("config.json.bad.{}", i + 1)), c.text);
    EXPECT_EQ(read_file(config()), write_settings_pretty(saved));
  }
  // A readable file is replaced with no copy kept.
  ASSERT_TRUE(write_settings(app, default_settings()));
  EXPECT_EQ(read_file(kept()), "an older copy");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"config.json", "config.json.bad", "config.json.bad.1",
                                      "config.json.bad.2", "config.json.bad.3"}));
}

// A save killed in the middle leaves the old config.json whole; the next start removes what the
// killed save left behind.
TEST_F(SettingsStore, KillDuringASaveNeverLeavesAPartialFile) {
  // Four chunks of a write.
  const AppSettings a = filled('a', 200 << 10);
  const AppSettings b = filled('b', 200 << 10);
  using enum platform::WriteStep;
  const test::WriteStop stops[] = {{chunk_written, 1}, {chunk_written, 2}, {renaming, 1}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(::testing::Message()
                 << "stopped at " << (stop.step == renaming ? "rename " : "chunk ") << stop.count);
    ASSERT_TRUE(write_settings(app, a));
    ASSERT_TRUE(test::kill_during_write([&] { (void)write_settings(app, b); }, stop));
    EXPECT_EQ(settings_from_json(read_file(config())), a);
    EXPECT_EQ(names().size(), 2u) << "the unfinished file is there";
    EXPECT_TRUE(platform::remove_unfinished_writes(app.data_dir()));
    EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
  }
}

TEST_F(SettingsStore, TwoSavesInARowBothRewriteTheFile) {
  AppSettings first = default_settings();
  first.download_dir = "/first";
  AppSettings second = default_settings();
  second.filename_template = "%(id)s.%(ext)s";
  for (const auto& record : {first, second}) {
    auto result = dispatch(app, "save_settings",
                           {{"settings", nlohmann::json::parse(serialize_settings(record))}});
    ASSERT_TRUE(result.reply) << result.reply.error();
    EXPECT_EQ(read_file(config()), write_settings_pretty(record));
  }
  EXPECT_EQ(*dispatch(app, "get_settings").reply, serialize_settings(second));
}

// Writers never share a temporary file: each file seen is one whole record, and no temporary
// file stays behind.
TEST_F(SettingsStore, ConcurrentWritersNeverMixTheirFiles) {
  const AppSettings a = filled('a');
  const AppSettings b = filled('b');
  ASSERT_TRUE(write_settings(app, a));
  std::atomic<int> failures = 0;
  auto writer = [&](const AppSettings& record) {
    for (int i = 0; i < 200; ++i)
      if (!write_settings(app, record)) ++failures;
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    auto read = settings_from_json(read_file(config()));
    if (!read || (*read != a && *read != b)) ++torn;
  }
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app.data_dir()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// A folder in the place of config.json reads as the defaults; a save cannot replace it, says
// why, and leaves nothing beside it.
TEST_F(SettingsStore, AFolderAtConfigJsonGivesTheDefaultsAndFailsASave) {
  write_file(config() / "own file", "kept");
  EXPECT_EQ(read_settings(app), default_settings());
  EXPECT_EQ(write_settings(app, default_settings()).error(),
            "Cannot write config: Is a directory (os error 21)");
  EXPECT_EQ(read_file(config() / "own file"), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

// A config.json that cannot be read is taken as a damaged one: the defaults for the run, a
// Start that works, the file left as it is until the next save keeps and replaces it.
struct UnreadableConfig {
  const char* name;
  std::function<void(const fs::path& config)> make;
  // What the save keeps as config.json.bad; nothing when there is nothing to keep.
  std::optional<std::string> kept;
};

void PrintTo(const UnreadableConfig& c, std::ostream* out) { *out << c.name; }

class UnreadableConfigs : public ::testing::TestWithParam<UnreadableConfig> {};

TEST_P(UnreadableConfigs, GiveTheDefaultsAndAWorkingStart) {
  test::DownloadEnv env;
  const fs::path config = env.app.data_dir() / "config.json";
  ::setenv("HOME", env.app.root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (env.app.root() / "config").c_str(), 1);
  fs::create_directories(env.app.root() / "Downloads");
  fs::remove(config);
  GetParam().make(config);
  struct stat before {};
  ASSERT_EQ(::lstat(config.c_str(), &before), 0);

  EXPECT_EQ(dispatch(env.app, "get_settings").reply, serialize_settings(default_settings()));
  VideoInfo video{"ok1", "Title", "", std::nullopt, "Channel", test::fake_link("ok1")};
  ASSERT_TRUE(add_to_queue(*env.state, env.app, video, "mp4", "best"));
  EXPECT_EQ(dispatch(env.app, "start_queue").reply, std::string("null"));
  env.app.join_tasks();
  auto queue = get_queue(*env.state);
  ASSERT_TRUE(queue && queue->size() == 1);
  EXPECT_EQ(queue->front().status, QueueStatus::done) << queue->front().error_message.value_or("");
  struct stat after {};
  ASSERT_EQ(::lstat(config.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a read left the file as it was";

  AppSettings saved = default_settings();
  saved.default_format = "m4a";
  ASSERT_TRUE(write_settings(env.app, saved));
  EXPECT_EQ(read_settings(env.app), saved);
  const fs::path kept = env.app.data_dir() / "config.json.bad";
  if (GetParam().kept) {
    EXPECT_FALSE(fs::is_symlink(kept));
    EXPECT_EQ(read_file(kept), *GetParam().kept);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableConfigs,
    ::testing::Values(
        // One Latin-1 byte, as an editor set to Latin-1 writes a name.
        UnreadableConfig{"latin1_byte",
                         [](const fs::path& config) {
                           write_file(config, "{\"download_dir\": \"/home/Jos\xe9\"}");
                         },
                         "{\"download_dir\": \"/home/Jos\xe9\"}"},
        UnreadableConfig{"link_loop",
                         [](const fs::path& config) { fs::create_symlink("config.json", config); },
                         std::nullopt},
        UnreadableConfig{
            "dangling_link",
            [](const fs::path& config) { fs::create_symlink("gone/config.json", config); },
            std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that fails for want of descriptors says nothing about the file: it is an error, not
// the defaults, and a save then replaces nothing.
TEST_F(SettingsStore, AShortageOfDescriptorsIsAnErrorAndReplacesNothing) {
  const std::string damaged = "{\"download_dir\": ";
  write_file(config(), damaged);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check each virtual call through a pipe of their own, which cannot be made
  // once no descriptor is left; the plain build runs this test.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  std::string answer = test::answer_of_child([&] {
    // No descriptor is left to open config.json with.
    int next = ::dup(0);
    ::close(next);
    rlimit limit{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    auto read = read_settings(app);
    auto written = write_settings(app, default_settings());
    return (read ? std::string("read") : read.error()) + "\n" +
           (written ? std::string("written") : written.error());
  });
  EXPECT_EQ(answer,
            "Cannot read config file: Too many open files (os error 24)\n"
            "Cannot write config: Too many open files (os error 24)");
  EXPECT_EQ(read_file(config()), damaged);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

// A named pipe in the place of config.json would hold the window's thread until someone wrote
// to it; it reads as the defaults, as any file that cannot be read does, and a save replaces it.
TEST_F(SettingsStore, APipeAtConfigJsonIsUnreadableAndASaveReplacesIt) {
  test::make_fifo(config());
  LogCapture log;
  auto read = test::read_beside_fifo(config(), [&] { return dispatch(app, "get_settings"); });
  EXPECT_EQ(read.reply, serialize_settings(default_settings()));
  EXPECT_TRUE(
      log.has("warning|config.json cannot be read, the defaults are used: not a regular file"));

  AppSettings saved = default_settings();
  saved.default_format = "mp3";
  auto written = test::read_beside_fifo(config(), [&] { return write_settings(app, saved); });
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_settings(app), saved);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

// A save through a config.json link writes through to a regular file, wherever it lies.
TEST_F(SettingsStore, ASaveThroughALinkToAFileWritesTheFile) {
  const fs::path dotfile = app.root() / "dotfiles" / "config.json";
  write_file(dotfile, write_settings_pretty(default_settings()));
  fs::create_directories(app.data_dir());
  fs::create_symlink(dotfile, config());
  AppSettings saved = default_settings();
  saved.default_format = "m4a";
  ASSERT_TRUE(write_settings(app, saved));
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(read_file(dotfile), write_settings_pretty(saved));
}

// What a config.json link may name besides a regular file.
struct LinkedNode {
  const char* name;
  // Makes the node at the path; the reason to skip when this machine does not let it.
  std::function<std::string(const fs::path&)> make;
};

void PrintTo(const LinkedNode& node, std::ostream* out) { *out << node.name; }

class LinkedConfig : public SettingsStore, public ::testing::WithParamInterface<LinkedNode> {};

// The node a link names is not the program's to replace: the link gives way to the new
// config.json, and the node stays as it was.
TEST_P(LinkedConfig, ASaveReplacesTheLinkAndLeavesTheNodeAlone) {
  const fs::path node = app.root() / "elsewhere" / "node";
  fs::create_directories(node.parent_path());
  if (std::string skip = GetParam().make(node); !skip.empty()) GTEST_SKIP() << skip;
  struct stat before {};
  ASSERT_EQ(::lstat(node.c_str(), &before), 0);
  fs::create_directories(app.data_dir());
  fs::create_symlink(node, config());

  AppSettings saved = default_settings();
  saved.default_format = "mp3";
  auto written = test::read_beside_fifo(node, [&] { return write_settings(app, saved); });
  ASSERT_TRUE(written) << written.error();
  struct stat after {};
  ASSERT_EQ(::lstat(node.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_FALSE(fs::is_symlink(config()));
  EXPECT_EQ(read_file(config()), write_settings_pretty(saved));
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, LinkedConfig,
    ::testing::Values(LinkedNode{"pipe",
                                 [](const fs::path& path) {
                                   test::make_fifo(path);
                                   return std::string();
                                 }},
                      LinkedNode{"character_device",
                                 [](const fs::path& path) -> std::string {
                                   if (::geteuid() != 0) return "making a device node needs root";
                                   // The numbers of /dev/null.
                                   if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
                                     return "mknod was refused here: " +
                                            std::string(::strerror(errno));
                                   return {};
                                 }},
                      LinkedNode{"socket",
                                 [](const fs::path& path) -> std::string {
                                   sockaddr_un address{};
                                   address.sun_family = AF_UNIX;
                                   if (path.native().size() >= sizeof address.sun_path)
                                     return "the path is too long for a socket";
                                   std::strcpy(address.sun_path, path.c_str());
                                   int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                   bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                                                       sizeof address) == 0;
                                   ::close(fd);
                                   return bound ? "" : "no socket could be bound";
                                 }},
                      LinkedNode{"folder",
                                 [](const fs::path& path) {
                                   write_file(path / "own file", "kept");
                                   return std::string();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A config.json far larger than any settings file is never read whole: the defaults stand in,
// and a save moves the file aside as it is, without copying it.
TEST_F(SettingsStore, AHugeFileGivesTheDefaultsAndASaveMovesItAside) {
  constexpr std::uintmax_t kHuge = 300ull << 20;
  write_file(config(), "{\"download_dir\": \"");
  // Sparse: it takes no room on the disk, yet reads as 300 MiB.
  fs::resize_file(config(), kHuge);
  struct stat huge {};
  ASSERT_EQ(::stat(config().c_str(), &huge), 0);
  auto peak_kib = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long peak_before = peak_kib();

  {
    LogCapture log;
    EXPECT_EQ(dispatch(app, "get_settings").reply, serialize_settings(default_settings()));
    EXPECT_TRUE(log.has("warning|config.json is larger than 1048576 bytes, the defaults are used"));
  }
  AppSettings saved = default_settings();
  saved.default_quality = "720p";
  ASSERT_TRUE(write_settings(app, saved));
  // Far less than the file: it was held in memory at no point.
  EXPECT_LT(peak_kib() - peak_before, 32 * 1024);

  struct stat kept_file {};
  ASSERT_EQ(::stat(kept().c_str(), &kept_file), 0);
  EXPECT_EQ(kept_file.st_ino, huge.st_ino);
  EXPECT_EQ(static_cast<std::uintmax_t>(kept_file.st_size), kHuge);
  EXPECT_EQ(read_settings(app), saved);
}

// What may stand at config.json.bad when a save keeps an unreadable config.json: none of it
// is replaced, written through or in the way. The copy takes the next free name, and it is a
// file of its own, never a link.
struct KeptBeside {
  const char* name;
  // Makes config.json and what stands at config.json.bad; answers the bytes the copy must hold.
  std::function<std::string(const fs::path& config, const fs::path& kept)> arrange;
  // Whether the copy goes to config.json.bad itself.
  bool at_first_name = false;
};

void PrintTo(const KeptBeside& c, std::ostream* out) { *out << c.name; }

class KeptCopies : public SettingsStore, public ::testing::WithParamInterface<KeptBeside> {};

TEST_P(KeptCopies, NeverDestroyWhatTheyMeet) {
  fs::create_directories(app.data_dir());
  const std::string old = GetParam().arrange(config(), kept());
  // Everything beside the data folder, as it stood.
  auto outside = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(app.root() / "outside"))
      found.push_back(entry.path().string() + "=" + read_file(entry.path()));
    return found;
  };
  fs::create_directories(app.root() / "outside");
  const auto outside_before = outside();
  const bool kept_was_there = fs::exists(fs::symlink_status(kept()));
  struct stat kept_before {};
  ::lstat(kept().c_str(), &kept_before);

  AppSettings saved = default_settings();
  saved.default_format = "mp3";
  auto written = write_settings(app, saved);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_settings(app), saved);
  const fs::path copy = GetParam().at_first_name ? kept() : fs::path(kept()).concat(".1");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
  EXPECT_EQ(read_file(copy), old);
  if (kept_was_there) {
    struct stat kept_after {};
    ASSERT_EQ(::lstat(kept().c_str(), &kept_after), 0);
    EXPECT_EQ(kept_after.st_ino, kept_before.st_ino);
    EXPECT_EQ(kept_after.st_mtim.tv_nsec, kept_before.st_mtim.tv_nsec);
  }
  if (!GetParam().at_first_name) {
    EXPECT_EQ(outside(), outside_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backups, KeptCopies,
    ::testing::Values(
        KeptBeside{"an_older_copy",
                   [](const fs::path& config, const fs::path& kept) {
                     write_file(kept, "the user's earlier copy");
                     write_file(config, "{\"download_dir\": ");
                     return std::string("{\"download_dir\": ");
                   }},
        KeptBeside{"a_link_to_the_users_notes",
                   [](const fs::path& config, const fs::path& kept) {
                     const fs::path notes =
                         config.parent_path().parent_path().parent_path() / "outside" / "notes.txt";
                     write_file(notes, "my notes");
                     fs::create_symlink(notes, kept);
                     write_file(config, "{\"broken\"");
                     return std::string("{\"broken\"");
                   }},
        KeptBeside{"a_folder",
                   [](const fs::path& config, const fs::path& kept) {
                     write_file(kept / "inside", "kept");
                     write_file(config, "\xff");
                     return std::string("\xff");
                   }},
        // Too large to read, and a link to the user's own file: its bytes are copied, the link
        // stays config.json, and the next copy can never be written through it.
        KeptBeside{"config_json_a_link_to_a_file_too_large_to_read",
                   [](const fs::path& config, const fs::path&) {
                     const fs::path dotfile = config.parent_path().parent_path().parent_path() /
                                              "dotfiles" / "config.json";
                     const std::string huge((1 << 20) + 1, 'x');
                     write_file(dotfile, huge);
                     fs::create_symlink(dotfile, config);
                     return huge;
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// On a full disk config.json is replaced whole or not at all. A save that cannot write its new
// file fails with the disk's text; one whose folder takes no new file fails saying so, though
// config.json itself could have been written in place. The old file stays whole either way.
class DataFolderAt : public FakeApp {
 public:
  explicit DataFolderAt(fs::path at) : at_(std::move(at)) {}
  std::expected<fs::path, std::string> resolve_app_data_dir() const override { return at_; }

 private:
  fs::path at_;
};

TEST(SettingsStoreOnAFullDisk, ASaveThatCannotReplaceTheFileWholeLeavesItWhole) {
  test::TempFolder reachable(test::temp_folder_every_user_reaches());
  ::chmod(reachable.path().c_str(), 0755);
  test::SmallDisk disk(reachable.path() / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
  ::chmod((reachable.path() / "disk").c_str(), 0755);
  const fs::path data = reachable.path() / "disk" / "com.zirk.vorin";
  DataFolderAt app(data);
  AppSettings old = default_settings();
  old.download_dir = "/old";
  ASSERT_TRUE(write_settings(app, old));
  ::chmod((data / "config.json").c_str(), 0666);
  disk.fill();

  AppSettings fresh = default_settings();
  fresh.download_dir = std::string(64 << 10, 'n');
  EXPECT_EQ(write_settings(app, fresh).error(),
            "Cannot write config: No space left on device (os error 28)");
  EXPECT_EQ(read_file(data / "config.json"), write_settings_pretty(old));

  ::chmod(data.c_str(), 0555);
  EXPECT_EQ(test::as_unprivileged([&] { return write_settings(app, fresh); }).error(),
            "Cannot write config: no new file can be made in its folder to replace it: "
            "Permission denied (os error 13)");
  ::chmod(data.c_str(), 0755);
  EXPECT_EQ(read_file(data / "config.json"), write_settings_pretty(old));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST_F(SettingsStore, SaveAnswersTheRecordItWasGivenAndStoresIt) {
  AppSettings before = default_settings();
  before.download_dir = "/somewhere/else";
  ASSERT_TRUE(write_settings(app, before));

  AppSettings empty{"", "", "", false, "", true};
  auto result =
      dispatch(app, "save_settings",
               {{"settings", nlohmann::json::parse(serialize_settings(empty))}, {"extra", 1}});
  ASSERT_TRUE(result.reply) << result.reply.error();
  EXPECT_EQ(*result.reply, serialize_settings(empty));
  EXPECT_EQ(*read_settings(app), empty);

  // Written whole through a temporary file that does not stay behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app.data_dir()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST_F(SettingsStore, FoldersThatCannotBeMadeOrResolved) {
  app.data_dir_unknown = true;
  EXPECT_EQ(dispatch(app, "get_settings").reply.error(),
            "Failed to resolve app data dir: unknown path");
  app.data_dir_unknown = false;

  write_file(app.data_dir().parent_path(), "a file where the folders should be");
  EXPECT_EQ(read_settings(app).error(), "Cannot create config dir: Not a directory (os error 20)");
  EXPECT_EQ(write_settings(app, default_settings()).error(),
            "Cannot create config dir: Not a directory (os error 20)");
}

TEST_F(SettingsStore, SettingsArgumentErrorsNameTheArgumentAndCommand) {
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {nlohmann::json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {{{"settings", "text"}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"text\", "
       "expected struct AppSettings"},
      {{{"settings", {"a", "b", "c", true, "d", false, 7}}},
       "invalid args `settings` for command `save_settings`: invalid length 7, expected fewer "
       "elements in array"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dispatch(app, "save_settings", c.args).reply.error(), c.error);
  EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
}  // namespace vorin
