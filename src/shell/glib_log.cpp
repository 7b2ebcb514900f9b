/*
 * Sends GLib log records into spdlog's default logger. A structured writer takes records that
 * carry fields. A default handler takes those logged through the plain API. Both map GLib's level
 * flags to an spdlog level and write only the message text.
 */
#include "shell/glib_log.hpp"

#include <spdlog/spdlog.h>

#include <cstring>
#include <string_view>

namespace vorin::shell {

namespace {

void write_record(GLogLevelFlags flags, std::string_view message) {
  spdlog::default_logger_raw()->log(glib_log_level(flags), "{}", message);
}

GLogWriterOutput structured_writer(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                   gpointer) {
  for (gsize i = 0; i < count; ++i) {
    // Only the MESSAGE field is written; the domain and other fields are dropped. The loop stops
    // at the first message found.
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    // A negative length means the value is NUL-terminated; otherwise it is exactly that many
    // bytes.
    write_record(flags, fields[i].length < 0 ? std::string_view(text)
                                             : std::string_view(text, fields[i].length));
    break;
  }
  // The record counts as handled even when it has no MESSAGE field, so such a record is dropped
  // without output.
  return G_LOG_WRITER_HANDLED;
}

void plain_handler(const gchar*, GLogLevelFlags flags, const gchar* message, gpointer) {
  write_record(flags, message != nullptr ? message : "");
}

}  // namespace

spdlog::level::level_enum glib_log_level(GLogLevelFlags flags) {
  // Checks run from most to least severe, so flags with several bits take the highest; for example
  // ERROR|FATAL becomes err. Debug and unknown levels fall through to debug.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

void forward_glib_log() {
  g_log_set_writer_func(&structured_writer, nullptr, nullptr);
  g_log_set_default_handler(&plain_handler, nullptr);
}

}  // namespace vorin::shell
