#include "services/update/self_update_installer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vorin {

namespace {

constexpr std::string_view kZipMagic = "PK\x03\x04";
constexpr std::string_view kDamagedArchive = "The update archive is damaged";

// ---- ZIP ----

std::uint32_t read_le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

struct ZipEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;
};

[[nodiscard]] std::expected<std::vector<ZipEntry>, std::string> central_directory(
    std::string_view archive) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kEntryRecord = 46;
  if (archive.size() < kEndRecord) return std::unexpected(std::string(kDamagedArchive));
  // The end record sits at the end, behind a comment of at most 65535 bytes.
  std::size_t end = std::string_view::npos;
  std::size_t lowest =
      archive.size() > kEndRecord + 0xFFFF ? archive.size() - kEndRecord - 0xFFFF : 0;
  for (std::size_t at = archive.size() - kEndRecord + 1; at-- > lowest;) {
    if (read_le(archive, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return std::unexpected(std::string(kDamagedArchive));

  std::size_t entries = read_le(archive, end + 10, 2);
  std::size_t at = read_le(archive, end + 16, 4);
  std::vector<ZipEntry> found;
  for (std::size_t i = 0; i < entries; ++i) {
    if (at > archive.size() || archive.size() - at < kEntryRecord ||
        read_le(archive, at, 4) != 0x02014b50)
      return std::unexpected(std::string(kDamagedArchive));
    ZipEntry entry;
    entry.flags = static_cast<std::uint16_t>(read_le(archive, at + 8, 2));
    entry.method = static_cast<std::uint16_t>(read_le(archive, at + 10, 2));
    entry.crc = read_le(archive, at + 16, 4);
    entry.packed_size = read_le(archive, at + 20, 4);
    entry.size = read_le(archive, at + 24, 4);
    std::size_t name_length = read_le(archive, at + 28, 2);
    std::size_t extra_length = read_le(archive, at + 30, 2);
    std::size_t comment_length = read_le(archive, at + 32, 2);
    entry.local_offset = read_le(archive, at + 42, 4);
    std::size_t record = kEntryRecord + name_length + extra_length + comment_length;
    if (archive.size() - at < record) return std::unexpected(std::string(kDamagedArchive));
    entry.name = std::string(archive.substr(at + kEntryRecord, name_length));
    found.push_back(std::move(entry));
    at += record;
  }
  return found;
}

[[nodiscard]] std::expected<std::string, std::string> entry_data(std::string_view archive,
                                                                 const ZipEntry& entry) {
  constexpr std::size_t kLocalRecord = 30;
  std::size_t at = entry.local_offset;
  if (at > archive.size() || archive.size() - at < kLocalRecord ||
      read_le(archive, at, 4) != 0x04034b50)
    return std::unexpected(std::string(kDamagedArchive));
  std::size_t start =
      at + kLocalRecord + read_le(archive, at + 26, 2) + read_le(archive, at + 28, 2);
  if (start > archive.size() || archive.size() - start < entry.packed_size)
    return std::unexpected(std::string(kDamagedArchive));
  std::string_view packed = archive.substr(start, entry.packed_size);

  std::string data;
  if (entry.method == 0) {
    data = std::string(packed);
  } else {
    auto inflated = inflate_raw(packed, entry.size);
    if (!inflated) return std::unexpected(inflated.error());
    data = std::move(*inflated);
  }
  if (data.size() != entry.size || crc32_of(data) != entry.crc)
    return std::unexpected(std::string(kDamagedArchive));
  return data;
}

}  // namespace

std::optional<InstallerKind> installer_kind(std::string_view bytes) {
  if (platform::is_program_file(bytes)) return InstallerKind::executable;
  if (bytes.starts_with(kZipMagic)) return InstallerKind::zip;
  return std::nullopt;
}

std::expected<std::string, std::string> inflate_raw(std::string_view data, std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return std::unexpected(std::string(kDamagedArchive));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 16384> chunk{};
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = chunk.size() - stream.avail_out;
    if (produced > limit - out.size())
      status = Z_DATA_ERROR;
    else
      out.append(chunk.data(), produced);
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) status = Z_BUF_ERROR;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected(std::string(kDamagedArchive));
  return out;
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::expected<std::string, std::string> executable_from_zip(std::string_view archive) {
  auto entries = central_directory(archive);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    // Folders, encrypted entries and methods other than stored and deflated hold no program.
    bool readable = (entry.flags & 1u) == 0 && (entry.method == 0 || entry.method == 8);
    if (entry.name.ends_with('/') || !readable) continue;
    auto data = entry_data(archive, entry);
    if (!data) return std::unexpected(data.error());
    if (installer_kind(*data) == InstallerKind::executable) return data;
  }
  return std::unexpected(std::string(kInvalidInstallerText));
}

std::expected<std::filesystem::path, std::string> write_installer(std::string_view program) {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(fmt::format("Cannot write the installer: {}", error.message()));
  // A random name, so nothing can be waiting at that path.
  auto path = folder / fmt::format("zirk-vorin-installer-{}", platform::new_uuid_v4());
  if (auto written = platform::file_write_all(path, program); !written) {
    // A part of an installer is of no use to anyone.
    (void)platform::file_delete(path);
    return std::unexpected(fmt::format("Cannot write the installer: {}", written.error()));
  }
  if (auto executable = platform::set_executable(path); !executable) {
    (void)platform::file_delete(path);
    return std::unexpected(fmt::format("Cannot write the installer: {}", executable.error()));
  }
  return path;
}

}  // namespace vorin
