/*
 * Checks the shell bridge: parsing a command message into a name and an argument object, telling
 * the program's own page addresses from others, and splitting "plugin:" command names into module
 * and command.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace vorin::shell {
namespace {

TEST(BridgeMessage, ReadsTheNameAndTheArgumentObject) {
  struct Case {
    std::string_view text;
    std::expected<std::pair<std::string, nlohmann::json>, std::string> expected;
  };
  // Duplicate keys keep the last value; missing or null args become an empty object, other
  // non-objects are refused; cmd must be a string; malformed text counts as not an object.
  const Case cases[] = {
      {R"({"cmd":"get_queue","args":{}})", std::pair{"get_queue", nlohmann::json::object()}},
      {R"({"cmd":"remove_from_queue","args":{"id":"a","id":"b"}})",
       std::pair{"remove_from_queue", nlohmann::json{{"id", "b"}}}},
      {R"({"cmd":"health_check"})", std::pair{"health_check", nlohmann::json::object()}},
      {R"({"cmd":"health_check","args":null})",
       std::pair{"health_check", nlohmann::json::object()}},
      {R"({"cmd":"x","args":[1]})",
       std::unexpected("invalid args for command x: expected an object")},
      {R"({"cmd":7})", std::unexpected("invalid command message: no command name")},
      {R"({"args":{}})", std::unexpected("invalid command message: no command name")},
      {R"("get_queue")", std::unexpected("invalid command message: not a JSON object")},
      {R"({"cmd":"x")", std::unexpected("invalid command message: not a JSON object")},
  };
  for (const auto& c : cases) {
    auto request = parse_bridge_message(c.text);
    ASSERT_EQ(request.has_value(), c.expected.has_value()) << c.text;
    if (request) {
      EXPECT_EQ(request->name, c.expected->first);
      EXPECT_EQ(request->args, c.expected->second);
    } else {
      EXPECT_EQ(request.error(), c.expected.error());
    }
  }
}

TEST(BridgeMessage, TellsTheProgramsOwnPages) {
  // A leading slash is dropped, so both forms give one address.
  EXPECT_EQ(page_address("index.html"), "vorin://localhost/index.html");
  EXPECT_EQ(page_address("/index.html"), "vorin://localhost/index.html");
  for (std::string_view own :
       {"vorin://localhost", "vorin://localhost/", "vorin://localhost/index.html",
        "vorin://localhost/settings?x=1", "vorin://localhost#top"}) {
    EXPECT_TRUE(is_own_page(own)) << own;
  }
  // Only the exact lower-case scheme and host without a port count; a path, query or fragment may
  // follow.
  for (std::string_view other :
       {"", "about:blank", "http://localhost/", "vorin://localhost.example/",
        "vorin://localhost:1420/", "vorin://localhostx/", "file:///index.html",
        "VORIN://localhost/"}) {
    EXPECT_FALSE(is_own_page(other)) << other;
  }
}

TEST(BridgeMessage, SplitsShellCommandNames) {
  auto app = split_plugin_command("plugin:app|version");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->module, "app");
  EXPECT_EQ(app->command, "version");
  auto fs = split_plugin_command("plugin:fs|read_text_file_lines_next");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->module, "fs");
  EXPECT_EQ(fs->command, "read_text_file_lines_next");
  // Needs the lower-case "plugin:" prefix and a "|" between module and command.
  for (std::string_view name : {"get_queue", "plugin:app", "app|version", "Plugin:app|version"}) {
    EXPECT_FALSE(split_plugin_command(name)) << name;
  }
}

}  // namespace
}  // namespace vorin::shell
