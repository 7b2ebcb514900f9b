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

// The first ELF program stored in a ZIP archive (stored or deflated entries);
// kInvalidInstallerText when it holds none.
[[nodiscard]] std::expected<std::string, std::string> executable_from_zip(std::string_view archive);

// RFC 1951 raw deflate data; `limit` bounds the output.
[[nodiscard]] std::expected<std::string, std::string> inflate_raw(std::string_view data,
                                                                  std::size_t limit);

std::uint32_t crc32_of(std::string_view bytes);

// Writes the program to a new file in the temporary folder and makes it executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_installer(
    std::string_view program);

}  // namespace vorin
