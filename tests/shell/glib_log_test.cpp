/*
 * Tests how GLib log records reach the application's spdlog log. glib_log_level maps GLib levels
 * to spdlog levels, and forward_glib_log routes both classic and structured records into the
 * default logger.
 */
#include "shell/glib_log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

namespace vorin::shell {
namespace {

// Keeps each record's level and its unformatted message text, so the test can compare records
// exactly.
class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// Error and critical both map to err. The recursion flag is ignored, so a recursive warning stays
// a warning.
TEST(GlibLog, MapsTheToolkitsLevels) {
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_ERROR), spdlog::level::err);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_CRITICAL), spdlog::level::err);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_WARNING), spdlog::level::warn);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_MESSAGE), spdlog::level::info);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_INFO), spdlog::level::info);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_DEBUG), spdlog::level::debug);
  EXPECT_EQ(glib_log_level(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_RECURSION)),
            spdlog::level::warn);
}

// The default logger is swapped for a recording one at info level, so the debug record is dropped
// by that level like any other.
TEST(GlibLog, ForwardsRecordsIntoTheApplicationLog) {
  auto sink = std::make_shared<RecordingSink>();
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);

  forward_glib_log();
  g_warning("toolkit says %d", 42);
  g_message("a message");
  g_debug("filtered like every record");
  // A structured record's MESSAGE field is formatted with its arguments before it is forwarded.
  g_log_structured("Gtk", G_LOG_LEVEL_CRITICAL, "MESSAGE", "structured %s", "record");

  // The previous logger is restored before the checks, so a failed expectation cannot leave the
  // recording logger in place.
  spdlog::set_default_logger(previous);
  using Record = std::pair<spdlog::level::level_enum, std::string>;
  EXPECT_EQ(sink->records, (std::vector<Record>{{spdlog::level::warn, "toolkit says 42"},
                                                {spdlog::level::info, "a message"},
                                                {spdlog::level::err, "structured record"}}));
}

}  // namespace
}  // namespace vorin::shell
