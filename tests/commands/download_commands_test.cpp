/*
 * Tests the queue commands: add_to_queue, remove_from_queue, get_queue, start_queue and
 * open_file_location. Some are called directly on a DownloadEnv's AppState and some go through
 * test::dispatch with JSON arguments. put and queue_of set and copy the queue under its lock.
 * Parameterised tables cover which earlier entries count as duplicates and which argument error is
 * reported first. The start_queue tests check the order of its checks (lock, yt-dlp readiness,
 * settings, waiting item), then wait for the worker's queue-updated events and read the finished
 * item's output path.
 */
#include "commands/download_commands.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "services/data_folders.hpp"
#include "services/settings_store.hpp"
#include "support/case_name.hpp"
#include "support/download_support.hpp"

namespace vorin {
namespace {

using test::PrintTo;

using test::count_events;
using test::DownloadEnv;
using test::fake_link;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// Expected error texts are compared whole, so any change in wording must also be made here.
constexpr const char* kDuplicate = "Link này đã có trong vùng chờ hoặc đã tải trong phiên này.";
constexpr const char* kPoisoned = "Lock error: poisoned lock: another task failed inside";
constexpr const char* kNothingWaiting = "Không có item nào trong vùng chờ.";

// Takes the lock and throws while holding it, so the guard is released during unwinding. Tests
// below expect every later lock to fail with kPoisoned. The exception is caught here so that only
// the lock's state changes.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// As long as the fake ffprobe finds every downloaded file.
VideoInfo video(std::string id, std::string url) {
  // Fields in order: id, title, thumbnail, duration, channel, url. The fixed title "Title" is why
  // finished files are named like "Title s1.mp4".
  return {std::move(id), "Title", "", 3.0, "Channel", std::move(url)};
}

// Sets only id, video, format mp4, quality best and status; every other field keeps QueueItem's
// default.
QueueItem item_with(std::string id, VideoInfo video, QueueStatus status) {
  QueueItem item;
  item.id = std::move(id);
  item.video = std::move(video);
  item.format = "mp4";
  item.quality = "best";
  item.status = status;
  return item;
}

// Replaces the whole queue while holding its lock, dereferencing twice to reach the vector.
void put(AppState& state, std::vector<QueueItem> items) {
  **state.queue->lock() = std::move(items);
}
// Returns a copy, so assertions run after the lock is released.
std::vector<QueueItem> queue_of(AppState& state) { return **state.queue->lock(); }

// ---- duplicates ----

struct DuplicateCase {
  // One row: queued sits in the queue with status, added is offered next, and duplicate says
  // whether add_to_queue must refuse it.
  std::string name;
  VideoInfo queued;
  QueueStatus status;
  VideoInfo added;
  bool duplicate;
};

class DuplicateTable : public ::testing::TestWithParam<DuplicateCase> {};

// A refusal must leave the queue at one entry and send no queue-updated event; otherwise the new
// entry is appended after the first.
TEST_P(DuplicateTable, ComparesIdentityAndAddress) {
  const DuplicateCase& c = GetParam();
  DownloadEnv env;
  put(*env.state, {item_with("first", c.queued, c.status)});
  auto added = add_to_queue(*env.state, env.app, c.added, "mp4", "best");
  if (c.duplicate) {
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), kDuplicate);
    EXPECT_EQ(queue_of(*env.state).size(), 1u);
    EXPECT_EQ(count_events(env.app, "queue-updated"), 0u);
  } else {
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(queue_of(*env.state).size(), 2u);
  }
}

const std::string kUrl = "https://www.youtube.com/watch?v=abc";

// Per these rows, waiting, downloading and done entries block the same video, while failed and
// canceled ones do not. Ids are trimmed and only ASCII letters are case-folded, and empty ids
// never match by id. Addresses are trimmed, lose trailing slashes and are case-folded including É.
// Two addresses that both reduce to nothing count as equal.
INSTANTIATE_TEST_SUITE_P(
    Rules, DuplicateTable,
    ::testing::Values(DuplicateCase{"SameVideoWaiting", video("abc", kUrl), QueueStatus::waiting,
                                    video("abc", kUrl), true},
                      DuplicateCase{"SameVideoDownloading", video("abc", kUrl),
                                    QueueStatus::downloading, video("abc", kUrl), true},
                      DuplicateCase{"SameVideoDone", video("abc", kUrl), QueueStatus::done,
                                    video("abc", kUrl), true},
                      DuplicateCase{"SameVideoFailed", video("abc", kUrl), QueueStatus::error,
                                    video("abc", kUrl), false},
                      DuplicateCase{"SameVideoCanceled", video("abc", kUrl), QueueStatus::canceled,
                                    video("abc", kUrl), false},
                      DuplicateCase{"IdInOtherAsciiCase", video("AbC", "https://a.test/1"),
                                    QueueStatus::waiting, video("aBc", "https://a.test/2"), true},
                      DuplicateCase{"IdWithBlanks", video(" abc\t", "https://a.test/1"),
                                    QueueStatus::waiting, video("abc ", "https://a.test/2"), true},
                      DuplicateCase{"NonAsciiIdCaseIsNotFolded", video("ÉA", "https://a.test/1"),
                                    QueueStatus::waiting, video("éa", "https://a.test/2"), false},
                      DuplicateCase{"EmptyIdsComparedByAddressOnly", video("", "https://a.test/1"),
                                    QueueStatus::waiting, video("", "https://a.test/2"), false},
                      DuplicateCase{"EmptyIdSameAddress", video("", "https://a.test/1"),
                                    QueueStatus::waiting, video("", "https://a.test/1"), true},
                      DuplicateCase{"AddressInOtherCase", video("x", "HTTPS://A.TEST/Clip"),
                                    QueueStatus::waiting, video("y", "https://a.test/clip"), true},
                      DuplicateCase{"AddressWithBlanksAndSlashes",
                                    video("x", "  https://a.test/clip///"), QueueStatus::waiting,
                                    video("y", "https://a.test/clip "), true},
                      DuplicateCase{"NonAsciiAddressCaseIsFolded", video("x", "https://a.test/É"),
                                    QueueStatus::waiting, video("y", "https://a.test/é"), true},
                      DuplicateCase{"AddressesThatNormaliseToNothing", video("x", "///"),
                                    QueueStatus::waiting, video("y", " "), true},
                      DuplicateCase{"DifferentVideos", video("x", "https://a.test/1"),
                                    QueueStatus::done, video("y", "https://a.test/2"), false}),
    test::CaseName());

TEST(DuplicateKeys, TrimAndLowerCase) {
  EXPECT_EQ(identity_key("  AbÉ "), "abé");
  EXPECT_EQ(address_key(" HTTPS://A.TEST/x// "), "https://a.test/x");
  // Trimming happens before trailing slashes are removed and is not repeated. Here only the last
  // slash goes, so the blank before it stays, and so does the slash in front of that.
  EXPECT_EQ(address_key("https://a.test/x/ /"), "https://a.test/x/ ");
}

// A canceled entry no longer blocks its video, and the re-added entry gets a fresh id. Only the
// two successful adds send queue-updated; the refused add sends none.
TEST(AddToQueue, AFailedEntryCanBeAddedAgainAsANewOne) {
  DownloadEnv env;
  auto first = add_to_queue(*env.state, env.app, video("abc", kUrl), "mp4", "best");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(add_to_queue(*env.state, env.app, video("abc", kUrl), "mp4", "best").error(),
            kDuplicate);
  (**env.state->queue->lock())[0].status = QueueStatus::canceled;
  auto again = add_to_queue(*env.state, env.app, video("abc", kUrl), "mp3", "best");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->id, first->id);
  EXPECT_EQ(count_events(env.app, "queue-updated"), 2u);
}

// A done entry keeps blocking the same video until it is removed from the list.
TEST(AddToQueue, ADoneEntryBlocksItsLinkUntilRemoved) {
  DownloadEnv env;
  auto first = add_to_queue(*env.state, env.app, video("abc", kUrl), "mp4", "best");
  ASSERT_TRUE(first.has_value());
  (**env.state->queue->lock())[0].status = QueueStatus::done;
  EXPECT_FALSE(add_to_queue(*env.state, env.app, video("abc", kUrl), "mp4", "best").has_value());
  ASSERT_TRUE(remove_from_queue(*env.state, env.app, first->id).has_value());
  EXPECT_TRUE(add_to_queue(*env.state, env.app, video("abc", kUrl), "mp4", "best").has_value());
}

// ---- add_to_queue through the dispatcher ----

TEST(AddToQueue, AnswersTheNewWaitingItem) {
  DownloadEnv env;
  // Taken before dispatching so that added_at, in epoch milliseconds, can be bounded to within 60
  // s after this moment.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    platform::system_time_now().time_since_epoch())
                    .count();
  // A null duration must arrive as an empty optional, and the unknown key extra is ignored.
  nlohmann::json v = {{"id", "abc"},         {"title", "T"},   {"thumbnail", ""},
                      {"duration", nullptr}, {"channel", "C"}, {"webpage_url", kUrl},
                      {"extra", true}};
  auto result = test::dispatch(env.app, "add_to_queue",
                               {{"video", v}, {"format", "m4a"}, {"quality", "720p"}});
  ASSERT_TRUE(result.answered);
  ASSERT_TRUE(result.reply.has_value()) << result.reply.error();

  auto queue = queue_of(*env.state);
  ASSERT_EQ(queue.size(), 1u);
  const QueueItem& item = queue[0];
  // The id must have the form of a version 4 UUID.
  EXPECT_THAT(item.id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}"));
  EXPECT_EQ(item.video, (VideoInfo{"abc", "T", "", std::nullopt, "C", kUrl}));
  EXPECT_EQ(item.format, "m4a");
  EXPECT_EQ(item.quality, "720p");
  EXPECT_EQ(item.status, QueueStatus::waiting);
  EXPECT_GE(item.added_at, before);
  EXPECT_LE(item.added_at, before + 60'000);
  EXPECT_EQ(*result.reply, serialize_queue_item(item));
  // A new item starts with zero progress, no speed, eta, output path or error, and an empty stage.
  EXPECT_THAT(*result.reply, HasSubstr(R"("progress":0.0,"speed":null,"eta":null,"stage":"",)"
                                       R"("output_path":null,"error_message":null})"));
  auto events = env.app.events();
  // Adding sends exactly one queue-updated event, with a null payload.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "queue-updated");
  EXPECT_EQ(events[0].payload, "null");
}

// A command, its JSON arguments, and the exact error the dispatcher must answer.
struct ArgumentCase {
  std::string command;
  nlohmann::json args;
  std::string error;
};

// Lets gtest show each row as the command followed by compact JSON.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.command << " " << c.args.dump();
}

class QueueArguments : public ::testing::TestWithParam<ArgumentCase> {};

// Every row must be answered with an error and leave both the queue and the event list untouched.
TEST_P(QueueArguments, FirstFailingArgumentAnswers) {
  DownloadEnv env;
  auto result = test::dispatch(env.app, GetParam().command, GetParam().args);
  ASSERT_TRUE(result.handled && result.answered);
  ASSERT_FALSE(result.reply.has_value());
  EXPECT_EQ(result.reply.error(), GetParam().error);
  EXPECT_TRUE(queue_of(*env.state).empty());
  EXPECT_TRUE(env.app.events().empty());
}

const nlohmann::json kVideo = {
    {"id", "a"}, {"title", "T"}, {"thumbnail", ""}, {"channel", "C"}, {"webpage_url", "u"}};

// The rows fix the order in which errors are reported. A missing video wins over other keys. The
// video is checked before format even when format has the wrong type (fourth row). A key under
// another name, file instead of path, counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Commands, QueueArguments,
    ::testing::Values(
        ArgumentCase{"add_to_queue",
                     {{"format", "mp4"}, {"quality", "best"}},
                     "invalid args `video` for command `add_to_queue`: command add_to_queue "
                     "missing required key video"},
        ArgumentCase{"add_to_queue",
                     {{"video", kVideo}},
                     "invalid args `format` for command `add_to_queue`: command add_to_queue "
                     "missing required key format"},
        ArgumentCase{"add_to_queue",
                     {{"video", kVideo}, {"format", "mp4"}, {"quality", 720}},
                     "invalid args `quality` for command `add_to_queue`: invalid type: integer "
                     "`720`, expected a string"},
        ArgumentCase{"add_to_queue",
                     {{"video", {{"id", "a"}, {"thumbnail", ""}}}, {"format", 1}},
                     "invalid args `video` for command `add_to_queue`: missing field `title`"},
        ArgumentCase{"add_to_queue",
                     {{"video", "abc"}, {"format", "mp4"}, {"quality", "best"}},
                     "invalid args `video` for command `add_to_queue`: invalid type: string "
                     "\"abc\", expected struct VideoInfo"},
        ArgumentCase{"remove_from_queue", nlohmann::json::object(),
                     "invalid args `id` for command `remove_from_queue`: command "
                     "remove_from_queue missing required key id"},
        ArgumentCase{"remove_from_queue",
                     {{"id", nullptr}},
                     "invalid args `id` for command `remove_from_queue`: invalid type: null, "
                     "expected a string"},
        ArgumentCase{"open_file_location",
                     {{"file", "/x"}},
                     "invalid args `path` for command `open_file_location`: command "
                     "open_file_location missing required key path"}));

// The video may also come as a JSON array in field order, and the integer 3 becomes a duration of
// 3.0.
TEST(AddToQueue, TakesTheArrayFormOfTheVideo) {
  DownloadEnv env;
  nlohmann::json v = nlohmann::json::array({"a", "T", "", 3, "C", "https://a.test/1"});
  auto result = test::dispatch(env.app, "add_to_queue",
                               {{"video", v}, {"format", "mp4"}, {"quality", "best"}});
  ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
  EXPECT_EQ(queue_of(*env.state).at(0).video,
            (VideoInfo{"a", "T", "", 3.0, "C", "https://a.test/1"}));
}

// ---- remove_from_queue and get_queue ----

TEST(RemoveFromQueue, RemovesEveryEntryWithTheIdAndKeepsTheOrder) {
  // Both entries with id b are removed, one canceled and one waiting, while the survivors keep
  // their order. The whole call sends one event.
  DownloadEnv env;
  put(*env.state, {item_with("a", video("1", "u1"), QueueStatus::waiting),
                   item_with("b", video("2", "u2"), QueueStatus::canceled),
                   item_with("c", video("3", "u3"), QueueStatus::done),
                   item_with("b", video("4", "u4"), QueueStatus::waiting)});
  ASSERT_TRUE(remove_from_queue(*env.state, env.app, "b").has_value());
  auto queue = queue_of(*env.state);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].id, "a");
  EXPECT_EQ(queue[1].id, "c");
  EXPECT_EQ(count_events(env.app, "queue-updated"), 1u);
}

TEST(RemoveFromQueue, AnUnknownIdStillSucceeds) {
  DownloadEnv env;
  put(*env.state, {item_with("a", video("1", "u1"), QueueStatus::waiting)});
  // Ids match exactly, so A leaves a in place. The call still answers null and sends
  // queue-updated.
  auto result = test::dispatch(env.app, "remove_from_queue", {{"id", "A"}});
  ASSERT_TRUE(result.reply.has_value());
  EXPECT_EQ(*result.reply, "null");
  EXPECT_EQ(queue_of(*env.state).size(), 1u);
  EXPECT_EQ(count_events(env.app, "queue-updated"), 1u);
}

TEST(RemoveFromQueue, RefusesARunningEntry) {
  // An entry with the id in downloading, merging or converting fails the whole call, even though
  // another entry with that id is waiting; nothing is removed and no event is sent.
  for (QueueStatus running :
       {QueueStatus::downloading, QueueStatus::merging, QueueStatus::converting}) {
    DownloadEnv env;
    put(*env.state, {item_with("a", video("1", "u1"), running),
                     item_with("a", video("2", "u2"), QueueStatus::waiting)});
    auto removed = remove_from_queue(*env.state, env.app, "a");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "Chỉ có thể xoá item đang chờ, đã xong, hoặc đã lỗi.");
    EXPECT_EQ(queue_of(*env.state).size(), 2u);
    EXPECT_TRUE(env.app.events().empty());
  }
}

TEST(GetQueue, AnswersTheListInOrder) {
  DownloadEnv env;
  // An empty queue answers [], and listing the queue never sends an event.
  auto empty = test::dispatch(env.app, "get_queue");
  ASSERT_TRUE(empty.reply.has_value());
  EXPECT_EQ(*empty.reply, "[]");

  std::vector<QueueItem> items = {item_with("a", video("1", "u1"), QueueStatus::done),
                                  item_with("b", video("2", "u2"), QueueStatus::waiting)};
  put(*env.state, items);
  auto listed = test::dispatch(env.app, "get_queue");
  ASSERT_TRUE(listed.reply.has_value());
  EXPECT_EQ(*listed.reply, serialize_queue(items));
  EXPECT_TRUE(env.app.events().empty());
}

TEST(QueueLock, APoisonedQueueGivesTheLockErrorToEveryCommand) {
  DownloadEnv env;
  // Once the queue lock is poisoned, each command answers the lock error and sends no event.
  poison(*env.state->queue);
  EXPECT_EQ(get_queue(*env.state).error(), kPoisoned);
  EXPECT_EQ(add_to_queue(*env.state, env.app, video("a", "u"), "mp4", "best").error(), kPoisoned);
  EXPECT_EQ(remove_from_queue(*env.state, env.app, "a").error(), kPoisoned);
  EXPECT_EQ(start_queue(env.app, *env.state).error(), kPoisoned);
  EXPECT_TRUE(env.app.events().empty());
}

// ---- start_queue: the tests in their order ----

TEST(StartQueue, APoisonedToolStatusGivesThePlainLockError) {
  DownloadEnv env;
  // Only tool_status is poisoned, so the error shows that start_queue takes that lock and passes
  // its error on unchanged.
  poison(env.state->tool_status);
  EXPECT_EQ(start_queue(env.app, *env.state).error(), kPoisoned);
}

TEST(StartQueue, RefusesWhileYtdlpIsNotReadyWithoutReadingTheSettings) {
  // The false argument sets up an environment in which start_queue reports yt-dlp as not ready.
  DownloadEnv env{"fake-yt-dlp.sh", false};
  fs::path config = *config_file_path(env.app);
  fs::remove(config);
  put(*env.state, {item_with("a", video("1", "u1"), QueueStatus::waiting)});
  auto started = test::dispatch(env.app, "start_queue");
  ASSERT_FALSE(started.reply.has_value());
  EXPECT_EQ(started.reply.error(), "yt-dlp chưa sẵn sàng.");
  // The removed config file is still absent, so readiness is checked before the settings are read;
  // reading them would have written the file back.
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(env.app.events().empty());
}

TEST(StartQueue, ReadsTheSettingsBeforeLookingForAWaitingItem) {
  DownloadEnv env;
  fs::path config = *config_file_path(env.app);
  fs::remove(config);
  // The raised cancel flag must still be raised after a failed start, so the flag is cleared only
  // once a waiting item is found.
  env.state->cancel->raise();
  put(*env.state, {item_with("a", video("1", "u1"), QueueStatus::done),
                   item_with("b", video("2", "u2"), QueueStatus::error),
                   item_with("c", video("3", "u3"), QueueStatus::canceled)});
  EXPECT_EQ(start_queue(env.app, *env.state).error(), kNothingWaiting);
  // The config file has come back, which shows the settings were read before the search for a
  // waiting item failed.
  EXPECT_TRUE(fs::exists(config));
  EXPECT_TRUE(env.state->cancel->is_raised());
  put(*env.state, {});
  EXPECT_EQ(start_queue(env.app, *env.state).error(), kNothingWaiting);
  EXPECT_TRUE(env.app.events().empty());
}

TEST(StartQueue, ClearsTheCancelFlagAndStartsTheWorker) {
  DownloadEnv env;
  env.state->cancel->raise();
  // The cancel flag raised just before must be lowered by a successful start.
  ASSERT_TRUE(add_to_queue(*env.state, env.app, video("s1", fake_link("s1")), "mp4", "best"));
  auto started = test::dispatch(env.app, "start_queue");
  ASSERT_TRUE(started.reply.has_value()) << started.reply.error();
  EXPECT_EQ(*started.reply, "null");
  EXPECT_FALSE(env.state->cancel->is_raised());
  // add, start_queue, the worker's one item taken and finished, and its end.
  ASSERT_TRUE(env.app.wait_for_events("queue-updated", 5));
  auto queue = queue_of(*env.state);
  EXPECT_EQ(queue.at(0).status, QueueStatus::done);
  // The file name is built from the title and id, inside the env's download folder.
  EXPECT_EQ(queue.at(0).output_path, (env.download_dir() / "Title s1.mp4").string());
}

// Points the default download folder at a folder of the test's own, while it lives.
class DefaultDownloadFolder {
 public:
  // Writes a user-dirs.dirs naming this folder as XDG_DOWNLOAD_DIR and points XDG_CONFIG_HOME at
  // its folder, which is where the default download folder is then looked up.
  explicit DefaultDownloadFolder(const fs::path& root) : folder_(root / "xdg-downloads") {
    fs::create_directories(folder_);
    fs::path xdg = root / "xdg-config";
    fs::create_directories(xdg);
    std::ofstream(xdg / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder_.string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  }
  // Put back only once the worker has ended: it starts processes, which read the environment.
  ~DefaultDownloadFolder() {
    if (was_set_)
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  const fs::path& folder() const { return folder_; }

 private:
  // Default member initialisers run before the constructor body, so the old value is saved before
  // the body changes the variable.
  bool was_set_ = std::getenv("XDG_CONFIG_HOME") != nullptr;
  std::string saved_ = was_set_ ? std::getenv("XDG_CONFIG_HOME") : "";
  fs::path folder_;
};

// Without a config.json, or with one that cannot be read (bytes that are not UTF-8 here, taken
// as a damaged file is), the start goes on with the defaults; an unreadable file stays as it was.
TEST(StartQueue, WithoutAReadableConfigFileDownloadsIntoTheDefaultFolder) {
  // Two rounds: first with no file at all, then with a file holding the two bytes given.
  for (std::optional<std::string> stored : {std::optional<std::string>(), {"\xff\xfe"}}) {
    SCOPED_TRACE(stored ? "unreadable config.json" : "no config.json");
    DownloadEnv env;
    fs::path config = *config_file_path(env.app);
    fs::remove(config);
    if (stored) test::write_file(config, *stored);
    // Created after the config is prepared. Its destructor runs at the end of each round, after
    // the worker's events have arrived.
    DefaultDownloadFolder downloads(env.app.root());

    ASSERT_TRUE(add_to_queue(*env.state, env.app, video("d1", fake_link("d1")), "mp4", "best"));
    auto started = start_queue(env.app, *env.state);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(env.app.wait_for_events("queue-updated", 5));
    EXPECT_EQ(queue_of(*env.state).at(0).output_path,
              (downloads.folder() / "Title d1.mp4").string());
    if (stored) {
      EXPECT_EQ(test::read_file(config), *stored);
    }
  }
}

TEST(StartQueue, BlankFolderAndTemplateMeanTheDefaultsAndStayAsStored) {
  DownloadEnv env;
  DefaultDownloadFolder downloads(env.app.root());
  AppSettings blank = default_settings();
  // A value of only blanks and an empty template must both fall back to the defaults at download
  // time, while the stored settings stay exactly as written.
  blank.download_dir = "  ";
  blank.filename_template = "";
  ASSERT_TRUE(write_settings(env.app, blank).has_value());

  ASSERT_TRUE(add_to_queue(*env.state, env.app, video("b1", fake_link("b1")), "mp4", "best"));
  auto started = start_queue(env.app, *env.state);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(env.app.wait_for_events("queue-updated", 5));
  auto item = queue_of(*env.state).at(0);
  // Shows the item's error message, if any, when the download did not finish.
  EXPECT_EQ(item.status, QueueStatus::done) << item.error_message.value_or("");
  EXPECT_EQ(item.output_path, (downloads.folder() / "Title b1.mp4").string());
  EXPECT_EQ(read_settings(env.app), blank);
}

// ---- open_file_location ----

TEST(OpenFileLocation, ShowsTheFolderOrTellsWhyNothingStarted) {
  DownloadEnv env;
  fs::path bin = env.app.root() / "bin";
  fs::create_directories(bin);
  // Only this folder's programs: the machine's own file manager must not be reached.
  struct Restore {
    // Restores PATH when the test ends, even after a failed ASSERT.
    ~Restore() { ::setenv("PATH", saved.c_str(), 1); }
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  } restore;
  ::setenv("PATH", bin.c_str(), 1);

  // With nothing yet in bin, the first call cannot start a program and answers the system error.
  // The file itself never needs to exist.
  fs::path file = env.app.root() / "a folder" / "a clip.mp4";
  auto refused = test::dispatch(env.app, "open_file_location", {{"path", file.string()}});
  ASSERT_FALSE(refused.reply.has_value());
  EXPECT_EQ(refused.reply.error(), "Không thể mở thư mục: No such file or directory (os error 2)");

  fs::path seen = env.app.root() / "seen.txt";
  // The script writes to a temporary name and then renames it, so the test never reads a
  // half-written file. It sets its own PATH because the test's PATH holds only bin.
  test::write_script(bin / "xdg-open", fmt::format("#!/bin/sh\n"
                                                   "PATH=/usr/bin:/bin\n"
                                                   "printf '%s\\n' \"$@\" > '{0}.tmp'\n"
                                                   "mv '{0}.tmp' '{0}'\n",
                                                   seen.string()));
  auto shown = test::dispatch(env.app, "open_file_location", {{"path", file.string()}});
  ASSERT_TRUE(shown.reply.has_value()) << shown.reply.error();
  EXPECT_EQ(*shown.reply, "null");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(seen); }));
  // The launcher receives the file's parent folder as its only argument, not the file itself.
  EXPECT_EQ(test::read_lines(seen), std::vector<std::string>{file.parent_path().string()});
  EXPECT_TRUE(env.app.events().empty());
}

}  // namespace
}  // namespace vorin
