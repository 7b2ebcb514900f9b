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

// Gathers the arguments of one command message by key. Every failure is the whole
// argument-error text, ready to answer; `state` and `app` come from the handle, never from
// the message.
class CommandArgs {
 public:
  CommandArgs(AppHandle& app, const CommandMessage& message) : app_(app), message_(message) {}

  AppHandle& app() const { return app_; }
  std::expected<std::shared_ptr<AppState>, std::string> state() const;
  // A JSON string member.
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<AppSettings, std::string> settings() const;
  std::expected<VideoInfo, std::string> video() const;

 private:
  std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;

  AppHandle& app_;
  const CommandMessage& message_;
};

}  // namespace vorin
