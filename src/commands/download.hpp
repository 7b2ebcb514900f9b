#pragma once

#include "lib/app_handle.hpp"
#include "lib/command.hpp"

namespace vorin {

// The download-engine arms of the dispatcher: analyze_video, add_to_queue, remove_from_queue,
// get_queue, start_queue, open_file_location. False for any other name.
bool dispatch_download_command(AppHandle& app, CommandMessage& message);

// The add_to_queue arm: gathers state, app, video, format and quality, then answers.
void invoke_add_to_queue(AppHandle& app, CommandMessage& message);

}  // namespace vorin
