#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "model/app_handle.hpp"
#include "model/command.hpp"

namespace vorin {

// Where a command runs. Inline and command-thread commands both answer inside the dispatcher
// call; the two are kept apart because inline ones touch nothing but the state's atomics.
enum class Runs { inline_call, on_command_thread, as_task };

// Gathers the arguments of a message and runs the command; the reply is its value as JSON
// text, its error text, or the first argument that could not be gathered.
using CommandHandler = std::function<CommandReply(AppHandle&, const CommandMessage&)>;

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
};

// The application's commands, one row each.
std::span<const CommandRow> command_table();

}  // namespace vorin
