#include <errno.h>
#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/reveal.hpp"
#include "platform/spawn_posix.hpp"

namespace vorin::platform {

namespace fs = std::filesystem;

namespace {

// Everything but unreserved characters and '/' is percent-encoded; that also keeps ','
// out of the URI, which dbus-send would take as an array separator.
std::string file_uri(const fs::path& absolute) {
  std::string uri = "file://";
  for (char c : absolute.native()) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                 byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri;
}

// Starts the opener and leaves it to a background reaper; errno when it cannot start.
std::optional<int> start_opener(const fs::path& opener, const fs::path& folder) {
  auto started = detail::start_child(opener, {folder.native()}, detail::ChildOutput::inherit,
                                     detail::ChildGroup::shared);
  if (!started) return started.error();
  detail::reap_in_background(started->pid);
  return std::nullopt;
}

[[nodiscard]] std::expected<void, std::string> reveal(const fs::path& target,
                                                      std::string_view method, bool is_file) {
  std::error_code error;
  fs::path absolute = fs::absolute(target, error);
  if (error) absolute = target;
  fs::path folder = is_file ? absolute.parent_path() : absolute;

  auto dbus_send = detail::find_program("dbus-send");
  auto opener = detail::find_program("xdg-open");
  if (!dbus_send && !opener) return std::unexpected(os_error_text(ENOENT));

  if (dbus_send) {
    // --print-reply makes dbus-send wait for the answer, so its exit code says whether a
    // file manager took the call.
    std::vector<std::string> args{"--session",
                                  "--print-reply",
                                  "--dest=org.freedesktop.FileManager1",
                                  "/org/freedesktop/FileManager1",
                                  fmt::format("org.freedesktop.FileManager1.{}", method),
                                  "array:string:" + file_uri(absolute),
                                  "string:"};
    auto started = detail::start_child(*dbus_send, args, detail::ChildOutput::null,
                                       detail::ChildGroup::shared);
    if (started) {
      // The caller never waits: a background reaper falls back to xdg-open on failure.
      detail::reap_in_background(started->pid, [opener, folder](int exit_code) {
        if (exit_code != 0 && opener) (void)start_opener(*opener, folder);
      });
      return {};
    }
    if (!opener) return std::unexpected(os_error_text(started.error()));
  }
  if (auto failure = start_opener(*opener, folder)) {
    return std::unexpected(os_error_text(*failure));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> reveal_folder(const fs::path& folder) {
  return reveal(folder, "ShowFolders", false);
}

std::expected<void, std::string> reveal_file(const fs::path& file) {
  return reveal(file, "ShowItems", true);
}

}  // namespace vorin::platform
