#pragma once

#include <string>
#include <string_view>

namespace vorin::platform {

// The file name of a program: the stem itself here, with ".exe" where programs carry one.
std::string program_file_name(std::string_view stem);
// The yt-dlp release asset that runs on this system and processor.
std::string_view ytdlp_release_asset();
// This system's key in the self-update manifest's list of platforms.
std::string_view self_update_target();
// Whether a file that begins with `bytes` is a program this system runs directly.
bool is_program_file(std::string_view bytes);

}  // namespace vorin::platform
