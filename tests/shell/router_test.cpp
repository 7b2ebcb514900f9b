/*
 * Tests CommandRouter with a fake host, all core modules, the fs, opener, shell and updater
 * plugins, and a stub dispatcher for bare command names. A message carries a name, args and a
 * reply callback. The router checks the page origin and the ACL, and sends plugin names to their
 * module and bare names to the dispatcher. Other tests cover event subscriptions, holding messages
 * until the router opens, answers after a failed setup, and refusing a module registered twice.
 */
#include "shell/router.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/dispatcher.hpp"
#include "context/app_context.hpp"
#include "shell/core_modules.hpp"
#include "shell/events.hpp"
#include "shell/plugin_fs.hpp"
#include "shell/plugin_opener.hpp"
#include "shell/plugin_shell.hpp"
#include "shell/plugin_updater.hpp"
#include "shell/setup_gate.hpp"
#include "support/fake_app.hpp"

namespace vorin::shell {
namespace {

// Builds the real application context from the embedded web files but has no main window. Its
// fields are public so tests can read the listeners and set the fake app's state.
class TestHost : public PluginHost {
 public:
  TestHost() : context_(build_app_context(embedded_web_files())) {}
  AppHandle& app() override { return app_; }
  const AppContext& context() const override { return context_; }
  EventListeners& listeners() override { return listeners_; }
  GtkWindow* main_window() override { return nullptr; }

  test::FakeApp app_;
  AppContext context_;
  EventListeners listeners_;
};

// count records how many times the reply callback ran, so each test can require exactly one
// answer.
struct Answer {
  int count = 0;
  CommandReply reply;
};

class RouterTest : public ::testing::Test {
 protected:
  // The router serves the "main" window with the context's grants. The stub dispatcher records
  // each bare name, throws for "boom", answers only "get_queue", and returns false otherwise so
  // the router reports the command as not found. Every module must register and initialize.
  RouterTest() : router_(host_, host_.context_.access.grants, "main") {
    router_.set_dispatcher([this](AppHandle&, CommandMessage& message) {
      dispatched_.push_back(message.name);
      if (message.name == "boom") throw std::runtime_error("boom");
      if (message.name != "get_queue") return false;
      message.reply(std::string("[]"));
      return true;
    });
    for (auto& module : core_modules()) EXPECT_TRUE(router_.add(std::move(module)));
    EXPECT_TRUE(router_.add(make_fs_plugin()));
    EXPECT_TRUE(router_.add(make_opener_plugin()));
    EXPECT_TRUE(router_.add(make_shell_plugin()));
    EXPECT_TRUE(router_.add(make_updater_plugin()));
    EXPECT_TRUE(router_.initialize_all());
  }

  // The answer lives in a shared_ptr because the reply callback outlives this frame. The copy
  // returned shows only replies given before route returned.
  Answer send(std::string name, nlohmann::json args = nlohmann::json::object(),
              std::string_view page = "vorin://localhost/index.html") {
    auto answer = std::make_shared<Answer>();
    CommandMessage message{std::move(name), std::move(args), [answer](CommandReply reply) {
                             ++answer->count;
                             answer->reply = std::move(reply);
                           }};
    router_.route(page, std::move(message));
    return *answer;
  }

  TestHost host_;
  CommandRouter router_;
  std::vector<std::string> dispatched_;
};

struct Case {
  std::string name;
  nlohmann::json args;
  CommandReply expected;
};

// Names differing from "get_queue" only by a space or by case reach the dispatcher and are not
// found. Plugin names outside the grants, unknown plugins included, get the ACL refusal. Granted
// commands can still refuse a path, a missing key or a url. A dispatcher exception turns into a
// "failed" reply.
TEST_F(RouterTest, AnswersEachMessageOnceFromTheRightPlace) {
  const std::vector<Case> cases = {
      {"get_queue", {}, "[]"},
      {"get_queue ", {}, std::unexpected("Command get_queue  not found")},
      {"Get_Queue", {}, std::unexpected("Command Get_Queue not found")},
      {"plugin:app|version", {}, "\"0.1.1\""},
      {"plugin:updater|check",
       {},
       std::unexpected("Command plugin:updater|check not allowed by ACL")},
      {"plugin:fs|write_file",
       {{"path", "/tmp/x"}},
       std::unexpected("Command plugin:fs|write_file not allowed by ACL")},
      {"plugin:opener|open_path",
       {{"path", "/tmp"}},
       std::unexpected("Command plugin:opener|open_path not allowed by ACL")},
      {"plugin:nothing|here",
       {},
       std::unexpected("Command plugin:nothing|here not allowed by ACL")},
      {"plugin:fs|read_file",
       {{"path", "/etc/passwd"}},
       std::unexpected("forbidden path: /etc/passwd")},
      {"plugin:fs|exists",
       {},
       std::unexpected(
           "invalid args `path` for command `exists`: command exists missing required key path")},
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       std::unexpected("Not allowed to open url file:///etc/passwd")},
      {"plugin:shell|open",
       {{"path", "https://example.com"}},
       std::unexpected("Command plugin:shell|open is not supported by this program")},
      {"plugin:window|title",
       {},
       std::unexpected("Command plugin:window|title is not supported by this program")},
      {"boom", {}, std::unexpected("Command boom failed: boom")},
  };
  for (const auto& c : cases) {
    // A case written with {} has null args, which are sent as an empty object.
    const Answer answer = send(c.name, c.args.is_null() ? nlohmann::json::object() : c.args);
    EXPECT_EQ(answer.count, 1) << c.name;
    EXPECT_EQ(answer.reply, c.expected) << c.name;
  }
  // Only bare names reach the dispatcher.
  EXPECT_EQ(dispatched_,
            (std::vector<std::string>{"get_queue", "get_queue ", "Get_Queue", "boom"}));
}

// A different host, port, subdomain, about:blank or an empty page are all refused before any
// dispatch, for bare and plugin names alike.
TEST_F(RouterTest, RefusesEveryNameFromAnotherPage) {
  for (std::string_view page : {"http://127.0.0.1:9/", "vorin://localhost.other/index.html",
                                "vorin://localhost:8080/index.html", "about:blank", ""}) {
    for (std::string name : {"get_queue", "plugin:app|version"}) {
      const Answer answer = send(name, nlohmann::json::object(), page);
      EXPECT_EQ(answer.count, 1);
      EXPECT_EQ(answer.reply,
                CommandReply(std::unexpected(fmt::format("Command {} not allowed by ACL", name))))
          << page;
    }
  }
  EXPECT_TRUE(dispatched_.empty());
}

// listen replies with a new event id and stores the handler as the callback number. unlisten
// replies "null" even for an id already gone. Bad args name the key and the reason.
TEST_F(RouterTest, ListenAndUnlistenKeepTheSubscriptions) {
  const Answer first =
      send("plugin:event|listen", {{"event", "queue-updated"}, {"target", "any"}, {"handler", 7}});
  const Answer second =
      send("plugin:event|listen", {{"event", "queue-updated"}, {"target", "any"}, {"handler", 9}});
  ASSERT_TRUE(first.reply && second.reply);
  EXPECT_NE(*first.reply, *second.reply);
  EXPECT_EQ(host_.listeners_.callbacks("queue-updated"), (std::vector<std::uint64_t>{7, 9}));

  const auto first_id = nlohmann::json::parse(*first.reply).get<std::uint64_t>();
  EXPECT_EQ(
      send("plugin:event|unlisten", {{"event", "queue-updated"}, {"eventId", first_id}}).reply,
      CommandReply("null"));
  EXPECT_EQ(host_.listeners_.callbacks("queue-updated"), (std::vector<std::uint64_t>{9}));
  // A second unlisten of the same id is harmless.
  EXPECT_EQ(
      send("plugin:event|unlisten", {{"event", "queue-updated"}, {"eventId", first_id}}).reply,
      CommandReply("null"));

  EXPECT_EQ(send("plugin:event|listen", {{"event", "x"}, {"target", "any"}}).reply,
            CommandReply(std::unexpected("invalid args `handler` for command `listen`: command "
                                         "listen missing required key handler")));
  EXPECT_EQ(
      send("plugin:event|listen", {{"event", 3}, {"handler", 1}}).reply,
      CommandReply(std::unexpected(
          "invalid args `event` for command `listen`: invalid type: a number, expected a string")));
  EXPECT_EQ(
      send("plugin:event|listen", {{"event", "x"}, {"handler", -1}}).reply,
      CommandReply(std::unexpected("invalid args `handler` for command `listen`: invalid type: a "
                                   "signed or fractional number, expected an unsigned integer")));
}

// While held, messages are kept unanswered and undispatched. open routes them in arrival order, an
// unknown name included, and later messages are answered at once.
TEST_F(RouterTest, HeldMessagesAreRoutedInTheirOrderOnceOpen) {
  std::vector<std::string> answered;
  auto send_held = [&](std::string name) {
    CommandMessage message{name, nlohmann::json::object(),
                           [&answered, name](CommandReply) { answered.push_back(name); }};
    router_.route("vorin://localhost/index.html", std::move(message));
  };
  router_.hold();
  send_held("get_queue");
  send_held("plugin:app|version");
  send_held("nothing_here");
  EXPECT_TRUE(answered.empty());
  EXPECT_TRUE(dispatched_.empty());
  router_.open();
  EXPECT_EQ(answered,
            (std::vector<std::string>{"get_queue", "plugin:app|version", "nothing_here"}));
  send_held("get_queue");
  EXPECT_EQ(answered.size(), 4u);
}

// The tool task of the setup dies before the state exists: every message held for it is
// answered, one that needs the state with the setup's failure, and so is every later one.
TEST_F(RouterTest, MessagesHeldForASetupThatEndedWithoutTheStateAreAnswered) {
  // Uses the real invoke handler. The gate is declared first because its open callback reads
  // gate->failure(). It copies that failure into the fake app as the reason the state is missing
  // and then opens the router.
  router_.set_dispatcher(&invoke_handler);
  std::unique_ptr<SetupGate> gate;
  gate = std::make_unique<SetupGate>([&] {
    host_.app_.state_missing_reason_ = gate->failure();
    router_.open();
  });
  router_.hold();
  std::promise<void> go;
  std::thread probes;
  // The hook returns at once, but its tracked task blocks until `go` and then throws. The setup
  // therefore ends only when the task does, and the probes thread swallows the exception.
  ASSERT_TRUE(gate->run([&]() -> std::expected<void, std::string> {
    auto task = gate->track([ready = go.get_future().share()] {
      ready.wait();
      throw std::runtime_error("probe crashed");
    });
    probes = std::thread([task] {
      try {
        task();
      } catch (const std::runtime_error&) {
      }
    });
    return {};
  }));

  std::map<std::string, CommandReply> answers;
  auto send_held = [&](std::string name) {
    CommandMessage message{name, nlohmann::json::object(),
                           [&answers, name](CommandReply reply) { answers[name] = reply; }};
    router_.route("vorin://localhost/index.html", std::move(message));
  };
  send_held("get_queue");
  send_held("get_settings");
  send_held("plugin:app|version");
  EXPECT_TRUE(answers.empty());
  go.set_value();
  probes.join();

  // Commands needing the state get the setup's failure as an args error on `state`. get_settings
  // and the version do not need it, and a message sent after opening gets the same failure.
  const std::string missing = "state not managed: the setup step failed: probe crashed";
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(
      answers["get_queue"],
      CommandReply(std::unexpected("invalid args `state` for command `get_queue`: " + missing)));
  ASSERT_TRUE(answers["get_settings"]) << answers["get_settings"].error();
  EXPECT_TRUE(answers["get_settings"]->starts_with("{\"download_dir\":"));
  EXPECT_EQ(answers["plugin:app|version"], CommandReply("\"0.1.1\""));
  send_held("get_tool_status");
  EXPECT_EQ(answers["get_tool_status"],
            CommandReply(
                std::unexpected("invalid args `state` for command `get_tool_status`: " + missing)));
}

// add reports the duplicate as an error naming the plugin, and leaves the first registration in
// place.
TEST_F(RouterTest, RefusesAModuleRegisteredTwice) {
  auto again = router_.add(make_fs_plugin());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "plugin fs registered twice");
}

}  // namespace
}  // namespace vorin::shell
