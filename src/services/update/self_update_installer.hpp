#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorin {

inline constexpr std::string_view kInvalidInstallerText = "invalid updater binary format";

// What an update download can hold on this platform, told by its first bytes.
enum class InstallerKind { executable, zip };
std::optional<InstallerKind> installer_kind(std::string_view bytes);

// The first program for this machine stored in a ZIP archive (stored or deflated entries),
// unpacked to no more than `bound` bytes. Every entry is told by its first bytes, and only the
// one chosen is unpacked whole. kInvalidInstallerText when the archive holds no program at all.
[[nodiscard]] std::expected<std::string, std::string> executable_from_zip(std::string_view archive,
                                                                          std::size_t bound);

// RFC 1951 raw deflate data; `limit` bounds the output.
[[nodiscard]] std::expected<std::string, std::string> inflate_raw(std::string_view data,
                                                                  std::size_t limit);

std::uint32_t crc32_of(std::string_view bytes);

// An installer on disk, and the folder made for it when it has one of its own.
struct InstallerFile {
  std::filesystem::path path;
  std::optional<std::filesystem::path> own_folder;
};

// Writes the program to a new executable file in the temporary folder; where that folder is
// missing or cannot start programs (mounted noexec), in a new folder of its own inside
// `data_dir`, the program's data folder.
[[nodiscard]] std::expected<InstallerFile, std::string> write_installer(
    std::string_view program, const std::expected<std::filesystem::path, std::string>& data_dir);

// Removes the installer's file, and its folder when it has one of its own.
void discard_installer(const InstallerFile& installer);

}  // namespace vorin
