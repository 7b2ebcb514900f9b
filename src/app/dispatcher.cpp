#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "app/command_args.hpp"
#include "app/command_table.hpp"
#include "model/app_state.hpp"

namespace vorin {

namespace {

void run_row(AppHandle& app, const CommandRow& row, CommandMessage& message) {
  if (row.runs == Runs::in_call) {
    reply_invoke(message, row.handler(CommandArgs(app, message)));
    return;
  }
  // The task takes the whole message and answers it when the command ends. One that cannot
  // start drops the message, which the shell then answers as ended without an answer.
  auto task = std::make_shared<CommandMessage>(std::move(message));
  (void)app.spawn_async([&app, task, handler = row.handler] {
    reply_invoke(*task, handler(CommandArgs(app, *task)));
  });
}

}  // namespace

bool invoke_handler(AppHandle& app, CommandMessage& message) {
  auto table = command_table();
  auto row = std::find_if(table.begin(), table.end(),
                          [&](const CommandRow& row) { return row.name == message.name; });
  if (row == table.end()) return false;

  std::shared_ptr<AppState> state = row->waits == Waits::for_tools ? app.state() : nullptr;
  if (!state) {
    run_row(app, *row, message);
    return true;
  }
  // Runs at once when the tools are known; otherwise on the bootstrap's thread once they are,
  // where an exception must not end the bootstrap's other work.
  auto held = std::make_shared<CommandMessage>(std::move(message));
  state->tools.when_known([&app, &row = *row, held] {
    try {
      run_row(app, row, *held);
    } catch (const std::exception& e) {
      reply_invoke(*held,
                   std::unexpected(fmt::format("Command {} failed: {}", row.name, e.what())));
    }
  });
  return true;
}

}  // namespace vorin
