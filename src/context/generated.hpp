#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "context/app_context.hpp"
#include "context/web_files.hpp"

// Produced by the build from the configuration document, icons/icon.ico and dist/.
namespace vorin::generated {

std::string_view app_config_text();
// The run-time record written out as construction code; parses the development address.
AppConfig app_config();
RgbaImage default_window_icon();
std::span<const WebFileEntry> web_file_table();
// "'sha256-...'" of the script the shell injects into every page.
std::string_view web_script_hash();

}  // namespace vorin::generated
