#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include "support/case_name.hpp"

namespace vorin::platform {
namespace {

using test::CaseName;

// Far beyond what the steps take on a loaded machine; only a fault reaches them.
constexpr auto kLinkPatience = std::chrono::seconds(10);
constexpr auto kJoinLimit = std::chrono::seconds(30);

// Tasks that each start the next one only once the owner holds no thread, that is once the
// join has taken the running one out: each link is started while the owner is joining.
struct Chain {
  TaskThreads* owner;
  std::atomic<int> ran{0};
  std::atomic<bool> broken{false};

  void link(int left) {
    ++ran;
    if (left == 0) return;
    if (!taken_out()) {
      broken = true;
      return;
    }
    if (!owner->start([this, left] { link(left - 1); })) broken = true;
  }

  bool taken_out() const {
    const auto deadline = std::chrono::steady_clock::now() + kLinkPatience;
    while (owner->held() != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

struct EndCase {
  const char* name;
  bool destroy;  // the destructor joins, else join_all
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TaskStartedWhileJoining : public ::testing::TestWithParam<EndCase> {};

TEST_P(TaskStartedWhileJoining, RunsAndIsJoinedWithoutDeadlock) {
  constexpr int kLinks = 3;
  // On the heap: when the join does not end they are left behind for the threads still at work.
  auto owner = std::make_unique<TaskThreads>();
  auto chain = std::make_unique<Chain>();
  chain->owner = owner.get();
  ASSERT_TRUE(owner->start([chain = chain.get()] { chain->link(kLinks - 1); }));

  // The destructor runs on the joining thread, which then owns the owner.
  const bool destroy = GetParam().destroy;
  TaskThreads* joining = destroy ? owner.release() : owner.get();
  auto joined = std::make_shared<std::promise<void>>();
  auto ended = joined->get_future();
  std::thread joiner([joining, destroy, joined] {
    if (destroy) {
      delete joining;
    } else {
      joining->join_all();
    }
    joined->set_value();
  });
  if (ended.wait_for(kJoinLimit) != std::future_status::ready) {
    joiner.detach();
    (void)owner.release();
    (void)chain.release();
    FAIL() << "the join did not end within " << kJoinLimit.count() << " s";
  }
  joiner.join();

  EXPECT_EQ(chain->ran.load(), kLinks) << "a task started during the join was not waited for";
  EXPECT_FALSE(chain->broken) << "a link saw no join take it, or could not start the next";
  if (owner) {
    EXPECT_EQ(owner->held(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, TaskStartedWhileJoining,
                         ::testing::Values(EndCase{"join_all", false}, EndCase{"destructor", true}),
                         CaseName());

}  // namespace
}  // namespace vorin::platform
