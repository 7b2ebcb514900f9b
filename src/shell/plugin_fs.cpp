#include "shell/plugin_fs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "context/app_context.hpp"
#include "shell/plugin_support.hpp"
#include "shell/scope.hpp"

namespace vorin::shell {

namespace {

// File-system access for the page. Its grants come with an empty scope, so no path is ever
// allowed; the page does not use it.
class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  void handle(PluginHost& host, std::string_view command, CommandMessage& message) override {
    static constexpr std::string_view kPathCommands[] = {
        "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"};
    if (std::ranges::find(kPathCommands, command) == std::end(kPathCommands))
      return reply_error(message, unsupported_command(name(), command));
    auto path = plugin_text_argument(message.args, command, "path");
    if (!path) return reply_error(message, path.error());
    if (!scope_allows(global_scope(host.context().access.grants, name()), "path", *path))
      return reply_error(message, fmt::format("forbidden path: {}", *path));
    reply_error(message, unsupported_command(name(), command));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace vorin::shell
