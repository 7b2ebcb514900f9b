/*
 * Checks how CommandArgs reads text arguments and words its errors. Each error names the argument
 * and the command, then gives the reason: a wrong type, a missing key, or a null value.
 */
#include "app/command_args.hpp"

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

namespace vorin {
namespace {

using test::FakeApp;

TEST(CommandArgs, TextArgumentsAndTheirErrors) {
  FakeApp app;
  CommandMessage message{"analyze_video", {{"url", 5}, {"path", "p"}}, nullptr};
  CommandArgs args(app, message);
  EXPECT_EQ(args.text("url").error(),
            "invalid args `url` for command `analyze_video`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(args.text("id").error(),
            "invalid args `id` for command `analyze_video`: command analyze_video missing required "
            "key id");
  EXPECT_EQ(*args.text("path"), "p");
  // The existing args object sees this change, so CommandArgs reads the message when it is called
  // rather than from a copy taken at construction.
  message.args = {{"url", nullptr}};
  EXPECT_EQ(
      args.text("url").error(),
      "invalid args `url` for command `analyze_video`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace vorin
