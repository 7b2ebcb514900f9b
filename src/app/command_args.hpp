#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "model/app_handle.hpp"
#include "model/app_state.hpp"
#include "model/command.hpp"
#include "model/settings.hpp"
#include "model/video_info.hpp"

namespace vorin {

// One command's arguments, read by key; each failure is already the reply to send. The
// handle supplies the state and itself, so nothing the page sends can stand in for them.
class CommandArgs {
 public:
  CommandArgs(AppHandle& app, const CommandMessage& message) : app_(app), message_(message) {}

  AppHandle& app() const { return app_; }
  [[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string> state() const;
  // Fails when the member is missing or is not a JSON string.
  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
  [[nodiscard]] std::expected<AppSettings, std::string> settings() const;
  [[nodiscard]] std::expected<VideoInfo, std::string> video() const;

 private:
  [[nodiscard]] std::expected<const nlohmann::json*, std::string> member(
      std::string_view key) const;

  AppHandle& app_;
  const CommandMessage& message_;
};

}  // namespace vorin
