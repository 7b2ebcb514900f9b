/*
 * Tests SetupGate, which opens once: when the state is registered, or when the setup ends without
 * it. A run hook may start work wrapped by track, and the setup counts as ended only when that
 * work finishes or is dropped. failure() gives the reason the state is missing, which is empty
 * once the state arrives.
 */
#include "shell/setup_gate.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "support/case_name.hpp"

namespace vorin::shell {
namespace {

using test::PrintTo;

// A gate that counts its openings, and what the setup's failure was at each.
struct Watched {
  // Each opening appends the gate's failure at that moment, so `seen` shows both how many times
  // the gate opened and why.
  Watched() : gate([this] { seen.push_back(gate.failure()); }) {}
  SetupGate gate;
  std::vector<std::string> seen;
};

// The hook returning does not open the gate while its tracked task is still running. The task
// registers the state after `go`, which opens the gate with an empty failure.
TEST(SetupGate, OpensWhenTheStateComesNotWhenTheHookReturns) {
  Watched watched;
  std::promise<void> go;
  std::thread probes;
  auto done = watched.gate.run([&]() -> std::expected<void, std::string> {
    probes = std::thread(watched.gate.track([&, ready = go.get_future().share()] {
      ready.wait();
      watched.gate.state_registered();
    }));
    return {};
  });
  ASSERT_TRUE(done);
  EXPECT_TRUE(watched.seen.empty());
  go.set_value();
  probes.join();
  EXPECT_EQ(watched.seen, std::vector<std::string>{""});
  EXPECT_EQ(watched.gate.failure(), "");
}

// One way the setup can end without the state. start is null when the hook starts no task, and
// throws makes the task throw.
struct EndCase {
  const char* name;
  // What the hook does with the task it is given to start.
  void (*start)(std::function<void()> task);
  bool throws;
  std::string failure;
};

// Runs the task to its end on its own thread, swallows its runtime_error, and waits for it.
void run_to_end(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (const std::runtime_error&) {
    }
  }).join();
}

// Destroys the only copy of the tracked task without calling it, which the gate also counts as the
// task ending.
void drop_unrun(std::function<void()> task) { task = nullptr; }

class SetupEnd : public ::testing::TestWithParam<EndCase> {};

// However the setup ends without a state, the gate opens once and says why.
TEST_P(SetupEnd, OpensOnceWithTheReason) {
  // Every case ends the setup before run returns, so `seen` already holds its single opening when
  // run returns.
  const EndCase& c = GetParam();
  Watched watched;
  auto done = watched.gate.run([&]() -> std::expected<void, std::string> {
    if (c.start != nullptr)
      c.start(watched.gate.track([throws = c.throws] {
        if (throws) throw std::runtime_error("probe crashed");
      }));
    return {};
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(watched.seen, std::vector<std::string>{c.failure});
  EXPECT_EQ(watched.gate.failure(), c.failure);
  // A state that comes after all counts, and the gate stays open.
  watched.gate.state_registered();
  EXPECT_EQ(watched.seen.size(), 1u);
  EXPECT_EQ(watched.gate.failure(), "");
}

// The four endings: a task that throws, one that returns without the state, one dropped unrun, and
// no task at all. Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, SetupEnd,
                         ::testing::Values(EndCase{"TaskThrows", run_to_end, true,
                                                   "the setup step failed: probe crashed"},
                                           EndCase{"TaskEndsWithoutState", run_to_end, false,
                                                   "the setup step ended without registering it"},
                                           EndCase{"TaskDroppedUnrun", drop_unrun, false,
                                                   "the setup step ended without registering it"},
                                           EndCase{"NoTask", nullptr, false,
                                                   "the setup step ended without registering it"}),
                         test::CaseName());

// The hook's exception text is returned as run's error, and the gate opens with that text behind
// "the setup step failed: ".
TEST(SetupGate, AHookThatThrowsFailsWithItsText) {
  Watched watched;
  auto done = watched.gate.run(
      []() -> std::expected<void, std::string> { throw std::runtime_error("no logs folder"); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no logs folder");
  EXPECT_EQ(watched.seen, std::vector<std::string>{"the setup step failed: no logs folder"});
}

// Once run has returned, track no longer ties a task to the setup. The task simply runs and the
// gate does not open again.
TEST(SetupGate, ATaskStartedAfterTheHookIsNoPartOfTheSetup) {
  Watched watched;
  ASSERT_TRUE(watched.gate.run([]() -> std::expected<void, std::string> { return {}; }));
  bool ran = false;
  watched.gate.track([&] { ran = true; })();
  EXPECT_TRUE(ran);
  EXPECT_EQ(watched.seen.size(), 1u);
}

}  // namespace
}  // namespace vorin::shell
