/*
 * Tests the dispatcher through the test helper dispatch on a FakeApp. It covers exact matching of
 * command names, a health_check reply that never changes and comes even before any state is
 * registered, and argument keys the commands ignore. It also checks how commands behave while an
 * AppState lock is poisoned by a throw, and that a message's reply callback fires once. The
 * fixture registers an AppState built from kStatus before each fixture test, and the lock test
 * builds its own AppState per case.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "model/app_state.hpp"
#include "model/settings.hpp"
#include "model/tool_status.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

using test::dispatch;
using test::FakeApp;

// Tool status that the registered state is built from; get_tool_status replies are compared with
// its serialized form.
const ToolStatus kStatus{"1", true, "f", true, "/tools"};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { app.manage_state(std::make_shared<AppState>(kStatus)); }
  FakeApp app;
};

TEST_F(Dispatcher, NamesMatchExactly) {
  // A different case, a trailing space, a prefixed plugin form and the empty name must all go
  // unmatched, so none is handled or answered.
  for (const char* name :
       {"Health_check", "health_check ", "HEALTH_CHECK", "plugin:app|version", ""}) {
    auto result = dispatch(app, name);
    EXPECT_FALSE(result.handled) << name;
    EXPECT_FALSE(result.answered) << name;
  }
}

TEST_F(Dispatcher, HealthCheckAnswersTheSameTextEveryTime) {
  // The extra keys, including one named state, must not change the reply text.
  auto first = dispatch(app, "health_check", {{"state", 1}, {"extra", true}});
  ASSERT_TRUE(first.handled);
  ASSERT_TRUE(first.reply);
  EXPECT_TRUE(nlohmann::json::parse(*first.reply).is_string());
  EXPECT_EQ(*dispatch(app, "health_check").reply, *first.reply);
  // Before the setup step has registered anything, tools not ready.
  FakeApp bare;
  // The bare app has no managed state, yet it gets the same reply as the fixture's app.
  auto early = dispatch(bare, "health_check");
  ASSERT_TRUE(early.reply);
  EXPECT_EQ(*early.reply, *first.reply);
}

// Whatever the page sends as `state` or `app` is never used, and unknown keys do no harm.
TEST_F(Dispatcher, ShellKeysAndExtraKeysInTheArgumentsAreIgnored) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string reply;
  };
  const Case cases[] = {
      {"get_tool_status",
       {{"state", {{"yt_dlp_ready", false}}}, {"extra", 1}},
       serialize_tool_status(kStatus)},
      {"cancel_download", {{"state", nullptr}, {"app", "x"}}, "null"},
      {"get_settings",
       {{"app", 5}, {"settings", "ignored"}},
       serialize_settings(default_settings())},
  };
  for (const auto& c : cases) {
    auto result = dispatch(app, c.command, c.args);
    EXPECT_TRUE(result.handled) << c.command;
    ASSERT_TRUE(result.reply) << c.command << ": " << result.reply.error();
    EXPECT_EQ(*result.reply, c.reply) << c.command;
  }
}

enum class Lock { queue, tool_status };

// Poisons the chosen lock by throwing while its guard is held. The catch swallows the exception,
// so the only lasting effect is the lock's poisoned state.
void poison(AppState& state, Lock which) {
  try {
    if (which == Lock::queue) {
      auto held = state.queue->lock();
      throw std::runtime_error("fail while holding the queue");
    }
    auto held = state.tool_status.lock();
    throw std::runtime_error("fail while holding the tool status");
  } catch (const std::runtime_error&) {
  }
}

// Each core command against each poisoned lock; a poisoned lock stays poisoned.
TEST(DispatcherLocks, PoisonedLocksPerCommand) {
  struct Case {
    Lock poisoned;
    const char* command;
    CommandReply reply;
    bool cancel_after;
  };
  // The reply expected from get_tool_status when the tool status lock is poisoned.
  const CommandReply status_error = std::unexpected(
      std::string("ToolStatus lock error: poisoned lock: another task failed inside"));
  const Case cases[] = {
      {Lock::tool_status, "get_tool_status", status_error, false},
      {Lock::tool_status, "cancel_download", std::string("null"), true},
      {Lock::queue, "get_tool_status", serialize_tool_status(kStatus), false},
      {Lock::queue, "cancel_download", std::string("null"), true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.manage_state(std::make_shared<AppState>(kStatus));
    poison(*app.state(), c.poisoned);
    // Each command is sent twice: the second reply must match the first, so the poisoning neither
    // clears nor worsens.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(dispatch(app, c.command).reply, c.reply) << c.command << " call " << call;
    }
    EXPECT_EQ(app.state()->cancel->is_raised(), c.cancel_after) << c.command;
    // No case emits any event, not even the ones that fail.
    EXPECT_TRUE(app.events().empty()) << c.command;
  }
}

TEST_F(Dispatcher, ReplyIsSentOnce) {
  int calls = 0;
  CommandMessage message{"health_check", nlohmann::json::object(), [&](CommandReply) { ++calls; }};
  // The second reply_invoke finds the callback already used and does nothing, so calls stays at
  // one.
  reply_invoke(message, std::string("1"));
  reply_invoke(message, std::string("2"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorin
