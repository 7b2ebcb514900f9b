#include "commands/queue_worker.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/download_commands.hpp"
#include "support/download_support.hpp"

namespace vorin {
namespace {

using test::count_events;
using test::DownloadEnv;
using test::eventually;
using test::fake_link;
using test::has_log;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

class QueueWorker : public ::testing::Test {
 protected:
  // Adds a video for the fake yt-dlp and answers the new item's id.
  std::string add(const std::string& id, const std::string& mode = "ok") {
    VideoInfo video{id, "Title", "", std::nullopt, "Channel", fake_link(id, mode)};
    auto item = add_to_queue(*env.state, env.app, video, "mp4", "best");
    EXPECT_TRUE(item.has_value());
    return item ? item->id : "";
  }
  // Starts the queue; answers the count of "queue-updated" events before it.
  std::size_t start() {
    std::size_t before = count_events(env.app, "queue-updated");
    auto started = start_queue(env.app, *env.state);
    EXPECT_TRUE(started.has_value()) << started.error();
    return before;
  }
  // Waits until a worker that started after `before` events has ended (`items` items): one
  // event per start_queue, two per item (taken, finished), one per worker's end.
  void wait_for_end(std::size_t before, std::size_t items, std::size_t workers = 1) {
    ASSERT_TRUE(env.app.wait_for_events("queue-updated", before + workers + 2 * items + workers));
  }
  std::vector<QueueItem> queue() { return **env.state->queue->lock(); }
  std::vector<std::string> called_ids() {
    std::vector<std::string> ids;
    for (const auto& link : env.calls()) ids.push_back(video_id_from(link));
    return ids;
  }
  static std::string video_id_from(const std::string& link) {
    auto start = link.find("v=") + 2;
    return link.substr(start, link.find('&') - start);
  }
  fs::path file_for(const std::string& id) { return env.download_dir() / ("Title " + id + ".mp4"); }

  DownloadEnv env;
};

TEST_F(QueueWorker, DownloadsInListOrderAndAnnouncesEachItem) {
  add("one");
  add("two");
  add("three");
  std::size_t before = start();
  wait_for_end(before, 3);
  EXPECT_EQ(count_events(env.app, "queue-updated"), before + 8);
  EXPECT_THAT(called_ids(), ElementsAre("one", "two", "three"));
  for (const auto& item : queue()) {
    EXPECT_EQ(item.status, QueueStatus::done) << item.video.id;
    EXPECT_EQ(item.stage, "done");
    EXPECT_EQ(item.progress, 100.0);
    EXPECT_EQ(item.output_path, file_for(item.video.id).string());
    EXPECT_EQ(item.error_message, std::nullopt);
    EXPECT_EQ(item.speed, std::nullopt);
  }
}

TEST_F(QueueWorker, TellsTheViewAtOnceWhenItTakesAnItem) {
  // What the queue held at each "queue-updated" of the worker thread, read as the view would.
  struct Seen {
    std::vector<QueueStatus> statuses;
    std::size_t logs_before = 0;  // "download-log" events already sent
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  const auto test_thread = std::this_thread::get_id();
  env.app.on_event = [&](const test::RecordedEvent& event) {
    if (event.name != "queue-updated" || std::this_thread::get_id() == test_thread) return;
    // Read from another thread, so a worker that still held the queue lock shows as a hang.
    auto read = std::async(std::launch::async, [&] {
      std::vector<QueueStatus> statuses;
      for (const auto& item : queue()) statuses.push_back(item.status);
      return statuses;
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    seen.push_back({read.get(), count_events(env.app, "download-log")});
  };
  add("one");
  add("two");
  std::size_t before = start();
  wait_for_end(before, 2);

  using S = QueueStatus;
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_THAT(seen[0].statuses, ElementsAre(S::downloading, S::waiting));
  EXPECT_THAT(seen[1].statuses, ElementsAre(S::done, S::waiting));
  EXPECT_THAT(seen[2].statuses, ElementsAre(S::done, S::downloading));
  EXPECT_THAT(seen[3].statuses, ElementsAre(S::done, S::done));
  EXPECT_THAT(seen[4].statuses, ElementsAre(S::done, S::done));
  // Each item is announced as taken before yt-dlp has written a line for it.
  EXPECT_EQ(seen[0].logs_before, 0u);
  EXPECT_EQ(seen[2].logs_before, seen[1].logs_before);
}

TEST_F(QueueWorker, TakesAnItemAddedDuringTheRunAfterTheOthers) {
  add("one");
  add("two", "wait");
  add("three");
  std::size_t before = start();
  ASSERT_TRUE(eventually([&] { return has_log(env.app, "stdout: waiting two"); }));
  EXPECT_EQ(queue().at(1).status, QueueStatus::downloading);
  EXPECT_EQ(queue().at(1).stage, "downloading");
  add("four");
  env.release("two");
  wait_for_end(before + 1, 4);
  EXPECT_THAT(called_ids(), ElementsAre("one", "two", "three", "four"));
  EXPECT_EQ(queue().at(3).status, QueueStatus::done);
}

TEST_F(QueueWorker, AFailedItemKeepsItsStageAndTheRunGoesOn) {
  add("bad", "fail");
  add("good");
  std::size_t before = start();
  wait_for_end(before, 2);
  auto items = queue();
  EXPECT_EQ(items[0].status, QueueStatus::error);
  EXPECT_EQ(items[0].stage, "downloading");
  EXPECT_EQ(items[0].progress, 0.0);
  EXPECT_EQ(items[0].error_message, "yt-dlp kết thúc với mã lỗi.");
  EXPECT_EQ(items[0].output_path, std::nullopt);
  EXPECT_EQ(items[1].status, QueueStatus::done);
}

TEST_F(QueueWorker, ACancelDuringTheFirstOfThreeCancelsThemAll) {
  test::LogCapture logs;
  add("one", "slow");
  add("two");
  add("three");
  std::size_t before = start();
  ASSERT_TRUE(env.app.wait_for_events("download-progress", 1));
  auto cancelled = test::dispatch(env.app, "cancel_download");
  ASSERT_TRUE(cancelled.reply.has_value());
  wait_for_end(before, 3);
  for (const auto& item : queue()) {
    EXPECT_EQ(item.status, QueueStatus::canceled) << item.video.id;
    EXPECT_EQ(item.error_message, "Đã hủy.");
    EXPECT_EQ(item.stage, "downloading");
    EXPECT_EQ(item.progress, 0.0);
  }
  // The second and third were each started and stopped at once.
  for (const std::string& link : {fake_link("one", "slow"), fake_link("two"), fake_link("three")}) {
    EXPECT_TRUE(logs.has(fmt::format("info|Download started: {} format=mp4", link)));
    EXPECT_TRUE(logs.has(fmt::format("info|Download cancelled: {}", link)));
  }
  EXPECT_TRUE(env.state->cancel->is_raised());
}

TEST_F(QueueWorker, TheApplicationsEndStopsTheRunAsACancelAndStartsNothingMore) {
  test::LogCapture logs;
  add("one", "slow");
  add("two");
  std::size_t before = start();
  ASSERT_TRUE(env.app.wait_for_events("download-progress", 1));
  EXPECT_TRUE(end_downloads(*env.state, std::chrono::seconds(20)));
  // The worker has ended (its last event may follow): the running item cancelled, the waiting
  // one never started.
  wait_for_end(before, 1);
  auto items = queue();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].status, QueueStatus::canceled);
  EXPECT_EQ(items[0].error_message, "Đã hủy.");
  EXPECT_EQ(items[1].status, QueueStatus::waiting);
  EXPECT_THAT(called_ids(), ElementsAre("one"));
  EXPECT_TRUE(logs.has(fmt::format("info|Download cancelled: {}", fake_link("one", "slow"))));

  // Nor does a start that comes after.
  auto started = start_queue(env.app, *env.state);
  EXPECT_TRUE(started.has_value());
  EXPECT_EQ(env.app.tasks_started(), 1u);
  EXPECT_TRUE(env.state->cancel->is_raised());
  EXPECT_EQ(queue()[1].status, QueueStatus::waiting);
}

TEST_F(QueueWorker, TheApplicationsEndWaitsNoLongerThanItsLimit) {
  // A worker that never ends (one stuck in its file system).
  ASSERT_FALSE(env.state->workers->claim());
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(end_downloads(*env.state, std::chrono::milliseconds(200)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
  EXPECT_TRUE(env.state->cancel->is_raised());
}

TEST_F(QueueWorker, ACancelAfterTheErrorStreamClosedStillCancelsTheRun) {
  add("one", "closed");
  add("two");
  add("three");
  std::size_t before = start();
  ASSERT_TRUE(eventually([&] { return has_log(env.app, "stdout: stderr closed one"); }));
  env.state->cancel->raise();
  wait_for_end(before, 3);
  for (const auto& item : queue()) {
    EXPECT_EQ(item.status, QueueStatus::canceled) << item.video.id;
    EXPECT_EQ(item.error_message, "Đã hủy.");
  }
  EXPECT_FALSE(fs::exists(file_for("one")));
}

TEST_F(QueueWorker, ARemovedItemLosesItsOutcome) {
  std::string gone = add("one", "wait");
  add("two");
  std::size_t before = start();
  ASSERT_TRUE(eventually([&] { return has_log(env.app, "stdout: waiting one"); }));
  // A running item cannot be removed through the command; take it out behind its back.
  std::erase_if(**env.state->queue->lock(), [&](const QueueItem& item) { return item.id == gone; });
  env.release("one");
  wait_for_end(before, 2);
  auto items = queue();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, QueueStatus::done);
}

TEST_F(QueueWorker, WithNothingWaitingItEndsAtOnce) {
  QueueWorkerJob job;
  job.tools_dir = env.tools_dir();
  job.download_dir = env.download_dir().string();
  job.queue = env.state->queue;
  job.cancel = env.state->cancel;
  queue_worker(env.app, job);
  EXPECT_EQ(count_events(env.app, "queue-updated"), 1u);
  EXPECT_TRUE(env.calls().empty());
}

TEST_F(QueueWorker, ASecondStartWhileOneRunsLeavesTheWaitingItemToIt) {
  add("one", "wait");
  add("two", "wait");
  std::size_t before = start();
  ASSERT_TRUE(eventually([&] { return has_log(env.app, "stdout: waiting one"); }));
  start();
  EXPECT_EQ(env.app.tasks_started(), 1u);
  EXPECT_EQ(queue()[1].status, QueueStatus::waiting);
  env.release("one");
  ASSERT_TRUE(eventually([&] { return has_log(env.app, "stdout: waiting two"); }));
  EXPECT_EQ(queue()[0].status, QueueStatus::done);
  env.release("two");
  // Two starts, one worker: two items taken and finished, one end.
  ASSERT_TRUE(env.app.wait_for_events("queue-updated", before + 2 + 2 * 2 + 1));
  env.app.join_tasks();
  EXPECT_EQ(env.app.tasks_started(), 1u);
  EXPECT_THAT(called_ids(), ElementsAre("one", "two"));
  for (const auto& item : queue()) EXPECT_EQ(item.status, QueueStatus::done);
}

TEST_F(QueueWorker, AStartAfterTheWorkerEndedStartsANewOne) {
  add("one");
  wait_for_end(start(), 1);
  env.app.join_tasks();
  add("two");
  wait_for_end(start(), 1);
  EXPECT_EQ(env.app.tasks_started(), 2u);
  EXPECT_THAT(called_ids(), ElementsAre("one", "two"));
  EXPECT_EQ(queue()[1].status, QueueStatus::done);
}

TEST_F(QueueWorker, StartAndCancelFromManyThreadsKeepEveryCancelACancel) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> next_video{0};
  auto add_one = [&] { add(fmt::format("v{}", next_video.fetch_add(1)), "ok"); };
  for (int i = 0; i < 10; ++i) add_one();
  std::vector<std::thread> pressers;
  for (int t = 0; t < kThreads; ++t) {
    pressers.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t));
      for (int round = 0; round < kRounds; ++round) {
        switch (random() % 3) {
          case 0:
            add_one();
            break;
          case 1:
            (void)start_queue(env.app, *env.state);  // refused while nothing waits
            break;
          default:
            EXPECT_TRUE(test::dispatch(env.app, "cancel_download").reply.has_value());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      }
    });
  }
  for (auto& presser : pressers) presser.join();
  // Let every worker end, then run what still waits to its end without a cancel.
  env.app.join_tasks();
  while (start_queue(env.app, *env.state)) env.app.join_tasks();

  std::size_t cancelled = 0;
  for (const auto& item : queue()) {
    SCOPED_TRACE(item.video.id);
    if (item.status == QueueStatus::canceled) {
      ++cancelled;
      EXPECT_EQ(item.error_message, "Đã hủy.");
    } else {
      EXPECT_EQ(item.status, QueueStatus::done) << item.error_message.value_or("");
      EXPECT_EQ(item.output_path, file_for(item.video.id).string());
    }
  }
  // The run is worth something only if cancels did meet downloads.
  EXPECT_GT(cancelled, 0u);
}

TEST_F(QueueWorker, FinishedItemsAreNeverTakenAgain) {
  add("one");
  std::size_t before = start();
  wait_for_end(before, 1);
  EXPECT_EQ(start_queue(env.app, *env.state).error(), "Không có item nào trong vùng chờ.");
  EXPECT_EQ(env.calls().size(), 1u);
}

}  // namespace
}  // namespace vorin
