/*
 * Resolves per-user folders on POSIX, returning an empty optional or a "unknown path" error when a
 * folder cannot be found. The home folder comes from $HOME, or else from the password database
 * entry of the current user ID. The downloads folder is read from user-dirs.dirs line by line, and
 * "$HOME" in that file is expanded with that same home folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"

namespace vorin::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so no caller builds a path from "".
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = environment("HOME")) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when the system sets no limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

// One line of user-dirs.dirs, read the way xdg-user-dirs writes it:
// XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path in double quotes, where a backslash
// takes the next character as it is.
std::optional<fs::path> download_dir_of(std::string_view line,
                                        const std::optional<fs::path>& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  skip_blanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  bool relative = false;
  // With home "/home/a", "$HOME/Downloads" becomes "/home/a/Downloads", and a bare "$HOME" becomes
  // the home itself.
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    relative = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  while (!line.empty() && line.front() != '"') {
    // A backslash that is the last character is kept as it is.
    if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
    value += line.front();
    line.remove_prefix(1);
  }
  if (relative) {
    if (!home) return std::nullopt;
    value = home->native() + value;
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return fs::path(value);
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir(const std::string& app_id) {
  // front() is safe because environment() never returns an empty string, and a relative value
  // falls through to the home fallback.
  if (auto data_home = environment("XDG_DATA_HOME"); data_home && data_home->front() == '/') {
    return fs::path(*data_home) / app_id;
  }
  if (auto home = home_folder()) return *home / ".local" / "share" / app_id;
  return std::unexpected(std::string(kUnknownPath));
}

std::expected<fs::path, std::string> program_dir() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  // An empty link target would leave no parent, so it counts as a failure too.
  if (error || program.empty()) return std::unexpected(std::string(kUnknownPath));
  return program.parent_path();
}

std::optional<fs::path> downloads_folder() {
  auto home = home_folder();
  fs::path file;
  if (auto config = environment("XDG_CONFIG_HOME"); config && config->front() == '/') {
    file = fs::path(*config) / "user-dirs.dirs";
  } else if (home) {
    file = *home / ".config" / "user-dirs.dirs";
  } else {
    return std::nullopt;
  }
  // A file that cannot be opened reads no lines and yields an empty optional.
  std::ifstream in(file);
  std::optional<fs::path> found;
  std::string line;
  // A later line overrides an earlier one.
  while (std::getline(in, line)) {
    if (auto folder = download_dir_of(line, home)) found = std::move(folder);
  }
  return found;
}

std::optional<fs::path> profile_folder() { return home_folder(); }

}  // namespace vorin::platform
