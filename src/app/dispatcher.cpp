#include "app/dispatcher.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/command_args.hpp"
#include "app/command_table.hpp"

namespace vorin {

bool invoke_handler(AppHandle& app, CommandMessage& message) {
  auto table = command_table();
  auto row = std::find_if(table.begin(), table.end(),
                          [&](const CommandRow& row) { return row.name == message.name; });
  if (row == table.end()) return false;

  if (row->runs == Runs::in_call) {
    reply_invoke(message, row->handler(CommandArgs(app, message)));
    return true;
  }
  // The task takes the whole message and answers it when the command ends. One that cannot
  // start drops the message, which the shell then answers as ended without an answer.
  auto task = std::make_shared<CommandMessage>(std::move(message));
  (void)app.spawn_async([&app, task, handler = row->handler] {
    reply_invoke(*task, handler(CommandArgs(app, *task)));
  });
  return true;
}

}  // namespace vorin
