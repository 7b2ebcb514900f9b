#include "services/update/self_update_installer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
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

// The packed bytes of an entry, where its local record puts them.
[[nodiscard]] std::expected<std::string_view, std::string> packed_data(std::string_view archive,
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
  return archive.substr(start, entry.packed_size);
}

// Inflates until the data ends or `limit` bytes are out. With `whole`, the data must end
// within the limit; otherwise what lies past it is left packed.
[[nodiscard]] std::expected<std::string, std::string> inflate_up_to(std::string_view data,
                                                                    std::size_t limit, bool whole) {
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
    std::size_t room = limit - out.size();
    out.append(chunk.data(), std::min(produced, room));
    if (status == Z_OK && (produced > room || (!whole && out.size() == limit))) {
      status = whole ? Z_DATA_ERROR : Z_STREAM_END;
    } else if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
      status = Z_BUF_ERROR;
    } else if (status == Z_STREAM_END && whole && produced > room) {
      status = Z_DATA_ERROR;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected(std::string(kDamagedArchive));
  return out;
}

// Enough of an entry's first bytes to tell a program and the machine it is built for.
[[nodiscard]] std::expected<std::string, std::string> entry_head(std::string_view archive,
                                                                 const ZipEntry& entry) {
  constexpr std::size_t kHeadSize = 64;
  auto packed = packed_data(archive, entry);
  if (!packed) return std::unexpected(packed.error());
  if (entry.method == 0) return std::string(packed->substr(0, kHeadSize));
  return inflate_up_to(*packed, kHeadSize, false);
}

// The whole entry, checked against its recorded size and CRC. An entry that would unpack past
// `bound` is refused before any of it is unpacked.
[[nodiscard]] std::expected<std::string, std::string> entry_data(std::string_view archive,
                                                                 const ZipEntry& entry,
                                                                 std::size_t bound) {
  if (entry.size > bound)
    return std::unexpected(
        fmt::format("the program in the update archive is over {} bytes", bound));
  auto packed = packed_data(archive, entry);
  if (!packed) return std::unexpected(packed.error());
  std::string data;
  if (entry.method == 0) {
    data = std::string(*packed);
  } else {
    // The recorded size bounds the output, so an entry that claims little and unpacks to
    // much stops there.
    auto inflated = inflate_raw(*packed, entry.size);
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
  return inflate_up_to(data, limit, true);
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::expected<std::string, std::string> executable_from_zip(std::string_view archive,
                                                            std::size_t bound) {
  auto entries = central_directory(archive);
  if (!entries) return std::unexpected(entries.error());
  bool other_machine = false;
  for (const auto& entry : *entries) {
    // Folders, encrypted entries and methods other than stored and deflated hold no program.
    bool readable = (entry.flags & 1u) == 0 && (entry.method == 0 || entry.method == 8);
    if (entry.name.ends_with('/') || !readable) continue;
    auto head = entry_head(archive, entry);
    if (!head) return std::unexpected(head.error());
    if (installer_kind(*head) != InstallerKind::executable) continue;
    // An archive may carry the programs of several machines, in any order.
    if (!platform::is_program_for_this_machine(*head)) {
      other_machine = true;
      continue;
    }
    return entry_data(archive, entry, bound);
  }
  if (other_machine)
    return std::unexpected(std::string("the update archive holds no program for this machine"));
  return std::unexpected(std::string(kInvalidInstallerText));
}

namespace {

constexpr std::string_view kCannotWriteInstaller = "Cannot write the installer: {}";

// The temporary folder, when it is there and may start programs.
std::optional<std::filesystem::path> usable_temp_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error || !platform::folder_runs_programs(folder)) return std::nullopt;
  return folder;
}

}  // namespace

std::expected<InstallerFile, std::string> write_installer(
    std::string_view program, const std::expected<std::filesystem::path, std::string>& data_dir) {
  auto failure = [](std::string_view why) {
    return std::unexpected(fmt::format(kCannotWriteInstaller, why));
  };
  // Random names, so nothing can be waiting at either path.
  std::string name = fmt::format("zirk-vorin-installer-{}", platform::new_uuid_v4());
  InstallerFile installer;
  if (auto temp = usable_temp_folder()) {
    installer.path = *temp / name;
  } else {
    if (!data_dir) return failure(data_dir.error());
    if (auto made = platform::dir_create_all(*data_dir); !made) return failure(made.error());
    std::filesystem::path folder = *data_dir / name;
    std::error_code error;
    if (!std::filesystem::create_directory(folder, error))
      return failure(error ? error.message() : "the folder exists already");
    installer.own_folder = folder;
    installer.path = folder / "installer";
  }
  auto written = platform::file_write_all(installer.path, program);
  if (written) written = platform::set_executable(installer.path);
  if (!written) {
    // A part of an installer is of no use to anyone.
    discard_installer(installer);
    return failure(written.error());
  }
  return installer;
}

void discard_installer(const InstallerFile& installer) {
  (void)platform::file_delete(installer.path);
  // Only the folder made for it, and only when nothing else has come into it.
  if (installer.own_folder) {
    std::error_code ignored;
    std::filesystem::remove(*installer.own_folder, ignored);
  }
}

}  // namespace vorin
