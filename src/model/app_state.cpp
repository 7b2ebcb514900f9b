#include "model/app_state.hpp"

#include <fmt/format.h>

namespace vorin {

std::string lock_error(std::string_view poison) { return fmt::format("Lock error: {}", poison); }

std::string tool_status_lock_error(std::string_view poison) {
  return fmt::format("ToolStatus lock error: {}", poison);
}

std::expected<std::string, std::string> ready_tools_dir(AppState& state,
                                                        const ToolStatusTexts& texts) {
  auto status = state.tool_status.lock();
  if (!status) return std::unexpected(texts.lock_error(status.error()));
  if (!(*status)->yt_dlp_ready) return std::unexpected(std::string(texts.not_ready));
  return (*status)->tools_dir;
}

}  // namespace vorin
