#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/command.hpp"
#include "shell/plugin.hpp"

namespace vorin::shell {

// "Command {} is not supported by this program": the answer of a granted command that this
// program has no use for.
std::string unsupported_command(std::string_view module, std::string_view command);

// Answers `message` with a JSON value or an error.
void reply_json(CommandMessage& message, const nlohmann::json& value);
void reply_error(CommandMessage& message, std::string text);

// A module or plug-in whose granted commands this program has no use for: each is answered
// with unsupported_command.
class UnusedModule : public Plugin {
 public:
  explicit UnusedModule(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  void handle(PluginHost&, std::string_view command, CommandMessage& message) override {
    reply_error(message, unsupported_command(name_, command));
  }

 private:
  std::string_view name_;
};

// Argument readers; their errors are "invalid args `{key}` for command `{command}`: {...}".
[[nodiscard]] std::expected<std::string, std::string> plugin_text_argument(
    const nlohmann::json& args, std::string_view command, std::string_view key);
[[nodiscard]] std::expected<std::uint64_t, std::string> plugin_id_argument(
    const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace vorin::shell
