#include "platform/system.hpp"

namespace vorin::platform {

namespace {

#if defined(__aarch64__)
constexpr bool kArm64 = true;
#else
constexpr bool kArm64 = false;
#endif

}  // namespace

std::string program_file_name(std::string_view stem) { return std::string(stem); }

std::string_view ytdlp_release_asset() { return kArm64 ? "yt-dlp_linux_aarch64" : "yt-dlp_linux"; }

std::string_view self_update_target() { return kArm64 ? "linux-aarch64" : "linux-x86_64"; }

bool is_program_file(std::string_view bytes) {
  constexpr std::string_view kElfMagic =
      "\x7f"
      "ELF";
  return bytes.starts_with(kElfMagic);
}

}  // namespace vorin::platform
