#pragma once

#include "lib/app_handle.hpp"
#include "lib/command.hpp"

namespace vorin {

// The update arms of the dispatcher, each started as an asynchronous task: check_ytdlp_update,
// update_ytdlp, check_app_update, install_app_update. False for any other name.
bool dispatch_update_command(AppHandle& app, CommandMessage& message);

}  // namespace vorin
