/*
 * Routes the download commands by name to their bodies, reads each argument from the message and
 * answers through reply_invoke. Every path of an arm answers once: either with the first argument
 * or body error, or with the serialized result. analyze_video alone runs on a handle task, so its
 * message is moved into shared ownership that the task keeps until it answers; the other arms
 * answer before they return.
 */
#include <memory>
#include <utility>

#include "commands/download.hpp"
#include "commands/download_commands.hpp"
#include "lib/dispatcher.hpp"

namespace vorin {

namespace {

// analyze_video waits for yt-dlp, so it runs as a task and answers when yt-dlp has ended.
void invoke_analyze_video(AppHandle& app, CommandMessage& message) {
  // The caller's message is moved from here and must not be used after this arm returns; the
  // shared pointer keeps the moved message alive for the whole task.
  auto task = std::make_shared<CommandMessage>(std::move(message));
  app.spawn_async([&app, task] {
    CommandMessage& message = *task;
    // State and url are read inside the task, from the moved message, so a missing argument is
    // answered from the task as well.
    auto state = state_argument(app, message.name);
    if (!state) return reply_invoke(message, std::unexpected(state.error()));
    auto url = text_argument(message, "url");
    if (!url) return reply_invoke(message, std::unexpected(url.error()));
    auto video = analyze_video(**state, *url);
    if (!video) return reply_invoke(message, std::unexpected(video.error()));
    reply_invoke(message, serialize_video_info(*video));
  });
}

void invoke_remove_from_queue(AppHandle& app, CommandMessage& message) {
  auto state = state_argument(app, message.name);
  if (!state) return reply_invoke(message, std::unexpected(state.error()));
  auto id = text_argument(message, "id");
  if (!id) return reply_invoke(message, std::unexpected(id.error()));
  reply_invoke(message, answer_null(remove_from_queue(**state, app, *id)));
}

void invoke_get_queue(AppHandle& app, CommandMessage& message) {
  auto state = state_argument(app, message.name);
  if (!state) return reply_invoke(message, std::unexpected(state.error()));
  auto queue = get_queue(**state);
  if (!queue) return reply_invoke(message, std::unexpected(queue.error()));
  reply_invoke(message, serialize_queue(*queue));
}

void invoke_start_queue(AppHandle& app, CommandMessage& message) {
  auto state = state_argument(app, message.name);
  if (!state) return reply_invoke(message, std::unexpected(state.error()));
  reply_invoke(message, answer_null(start_queue(app, **state)));
}

// Needs no state: it only reveals the path it is given.
void invoke_open_file_location(CommandMessage& message) {
  auto path = text_argument(message, "path");
  if (!path) return reply_invoke(message, std::unexpected(path.error()));
  reply_invoke(message, answer_null(open_file_location(*path)));
}

}  // namespace

void invoke_add_to_queue(AppHandle& app, CommandMessage& message) {
  const std::string& name = message.name;
  auto state = state_argument(app, name);
  if (!state) return reply_invoke(message, std::unexpected(state.error()));
  // video is a whole value rather than text, so both its absence and a failed parse are reported
  // through argument_error with the argument and command names.
  auto member = member_argument(message, "video");
  if (!member)
    return reply_invoke(message, std::unexpected(argument_error("video", name, member.error())));
  auto video = video_info_from_value(**member);
  if (!video)
    return reply_invoke(message, std::unexpected(argument_error("video", name, video.error())));
  // Arguments are checked in the order video, format, quality, so the first one that fails is the
  // only error reported.
  auto format = text_argument(message, "format");
  if (!format) return reply_invoke(message, std::unexpected(format.error()));
  auto quality = text_argument(message, "quality");
  if (!quality) return reply_invoke(message, std::unexpected(quality.error()));

  // format and quality are moved into the body, which keeps them in the new queue item.
  auto item = add_to_queue(**state, app, *video, std::move(*format), std::move(*quality));
  if (!item) return reply_invoke(message, std::unexpected(item.error()));
  reply_invoke(message, serialize_queue_item(*item));
}

// An unknown name returns false without touching the message, leaving it whole for another
// dispatcher.
bool dispatch_download_command(AppHandle& app, CommandMessage& message) {
  const std::string& name = message.name;
  if (name == "analyze_video") {
    invoke_analyze_video(app, message);
  } else if (name == "add_to_queue") {
    invoke_add_to_queue(app, message);
  } else if (name == "remove_from_queue") {
    invoke_remove_from_queue(app, message);
  } else if (name == "get_queue") {
    invoke_get_queue(app, message);
  } else if (name == "start_queue") {
    invoke_start_queue(app, message);
  } else if (name == "open_file_location") {
    invoke_open_file_location(message);
  } else {
    return false;
  }
  return true;
}

}  // namespace vorin
