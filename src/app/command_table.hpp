#pragma once

#include <span>
#include <string_view>

#include "app/command_args.hpp"
#include "model/command.hpp"

namespace vorin {

// Where a command runs.
enum class Runs {
  // Answered inside the dispatcher call: for commands that wait on no child and no network.
  in_call,
  // A task of its own, answered when it ends: for commands that wait, so the window does not.
  as_task,
};

// Gathers the command's arguments in order and runs it. The first argument that cannot be
// gathered is the reply and nothing runs; otherwise the reply is the command's value as JSON
// text or its error text.
using CommandHandler = CommandReply (*)(const CommandArgs& args);

// What a command waits for before it runs.
enum class Waits {
  nothing,
  // The tool bootstrap's outcome: the command reads the tool status or runs a tool. Every other
  // command is answered while the tools are still being installed and probed.
  for_tools,
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
  Waits waits = Waits::nothing;
};

// The application's commands, one row each.
std::span<const CommandRow> command_table();

}  // namespace vorin
