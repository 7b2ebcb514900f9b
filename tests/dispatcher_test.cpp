/*
 * Tests how the command dispatcher matches names, builds replies and handles poisoned locks. Each
 * test uses a FakeApp whose managed AppState is made from a fixed ToolStatus. Locks are poisoned
 * by throwing while a guard is held. Argument errors from text_argument and the single-use reply
 * callback of reply_invoke are also checked.
 */
#include <gtest/gtest.h>

#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

using testing::dispatch;
using testing::FakeApp;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage_state(std::make_shared<AppState>(ToolStatus{"1", true, "f", true, "/tools"}));
  }
  FakeApp app;
};

TEST_F(Dispatcher, NamesMatchExactly) {
  // Matching is exact, so a case change, a trailing space, the empty name or a plugin-style name
  // leaves the command neither handled nor answered.
  for (const char* name : {"Health_check", "health_check ", "HEALTH_CHECK", "plugin:app|version", ""}) {
    auto result = dispatch(app, name);
    EXPECT_FALSE(result.handled) << name;
    EXPECT_FALSE(result.answered) << name;
  }
}

TEST_F(Dispatcher, HealthCheckAnswersTheSameTextEveryTime) {
  // The extra arguments are ignored: the reply is a JSON string, and a call with no arguments gets
  // the same text.
  auto first = dispatch(app, "health_check", {{"state", 1}, {"extra", true}});
  ASSERT_TRUE(first.handled);
  ASSERT_TRUE(first.reply);
  EXPECT_TRUE(nlohmann::json::parse(*first.reply).is_string());
  EXPECT_EQ(*dispatch(app, "health_check").reply, *first.reply);
}

TEST_F(Dispatcher, CancelRaisesTheFlagEvenWithThePoisonedQueue) {
  // Throwing while the queue guard is alive poisons the queue lock.
  try {
    auto queue = app.state()->queue->lock();
    throw std::runtime_error("fail while holding the queue");
  } catch (const std::runtime_error&) {
  }
  // Cancelling does not need the queue: it still sets the flag, replies "null" and emits no
  // events.
  auto result = dispatch(app, "cancel_download");
  ASSERT_TRUE(result.reply);
  EXPECT_EQ(*result.reply, "null");
  EXPECT_TRUE(app.state()->cancel->load());
  EXPECT_EQ(app.events().size(), 0u);
}

TEST_F(Dispatcher, PoisonedToolStatusLock) {
  try {
    auto status = app.state()->tool_status.lock();
    throw std::runtime_error("fail while holding the tool status");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(dispatch(app, "get_tool_status").reply.error(),
            "ToolStatus lock error: poisoned lock: another task failed inside");
  // The lock stays poisoned.
  EXPECT_FALSE(dispatch(app, "get_tool_status").reply);
}

TEST_F(Dispatcher, TextArgumentsAndTheirErrors) {
  CommandMessage message{"analyze_video", {{"url", 5}, {"path", "p"}}, nullptr};
  // Each error names the argument and the command, then gives the cause: the wrong JSON type, a
  // null value or a missing key.
  EXPECT_EQ(text_argument(message, "url").error(),
            "invalid args `url` for command `analyze_video`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(text_argument(message, "id").error(),
            "invalid args `id` for command `analyze_video`: command analyze_video missing required key id");
  EXPECT_EQ(*text_argument(message, "path"), "p");
  message.args = {{"url", nullptr}};
  EXPECT_EQ(text_argument(message, "url").error(),
            "invalid args `url` for command `analyze_video`: invalid type: null, expected a string");
}

TEST_F(Dispatcher, ReplyIsSentOnce) {
  int calls = 0;
  CommandMessage message{"health_check", nlohmann::json::object(), [&](CommandReply) { ++calls; }};
  // Only the first reply reaches the callback; the second is dropped.
  reply_invoke(message, std::string("1"));
  reply_invoke(message, std::string("2"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorin
