#pragma once

#include "model/app_handle.hpp"
#include "model/command.hpp"

namespace vorin {

// Takes a command message from the page. True for the application's commands (answered, or
// started as a task); false for any other name, leaving the message to the shell.
bool invoke_handler(AppHandle& app, CommandMessage& message);

}  // namespace vorin
