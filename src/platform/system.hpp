#pragma once

#include <filesystem>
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
// Whether such a program is built for this machine's processor: its word size, byte order and
// machine. A program for another one would not start here.
bool is_program_for_this_machine(std::string_view bytes);
// Whether a program stored in `folder` may be started from there: not on a file system mounted
// noexec. False too when the folder cannot be looked at.
bool folder_runs_programs(const std::filesystem::path& folder);

}  // namespace vorin::platform
