/*
 * Builds ZIP archives in memory for tests, with entries that may be far larger than the memory
 * used. pack turns an entry into stored bytes or into a deflate stream joined from separately made
 * runs. It reaches the whole entry's CRC with crc32_combine instead of hashing every byte.
 * zip_archive writes each local header with its data, gathers the matching central directory
 * records aside, and appends them and the end record after the last entry. for_other_machine
 * rewrites an ELF header's machine field.
 */
#include "support/update_archives.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace vorin::test {

namespace {

void put_le(std::string& out, std::uint32_t value, int width) {
  // Little-endian, low byte first: 0x0314 at width 2 gives the bytes 0x14 then 0x03.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

struct Packed {
  std::string data;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

// Raw deflate blocks for `bytes`, none of them final, ending on a byte boundary and referring to
// nothing before them: such runs in a row, then a final block, make one deflate stream.
std::string deflate_run(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  std::string chunk(1 << 16, '\0');
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    // Z_FULL_FLUSH ends the output on a byte boundary and resets the history, so no later run
    // refers back into this one; no final block is written.
    deflate(&stream, Z_FULL_FLUSH);
    out.append(chunk.data(), chunk.size() - stream.avail_out);
  } while (stream.avail_out == 0);
  deflateEnd(&stream);
  return out;
}

Packed pack(const ZipEntrySpec& entry) {
  std::uint64_t total = entry.head.size() + entry.zeros;
  // The local and central headers hold only 32-bit sizes.
  if (total > 0xFFFFFFFFu) throw std::invalid_argument("an entry past 4 GiB needs ZIP64");
  Packed packed;
  packed.size = static_cast<std::uint32_t>(total);
  const std::string zeros(1 << 20, '\0');
  const uLong zeros_crc =
      crc32(0L, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.head.data()),
                    static_cast<uInt>(entry.head.size()));
  if (!entry.deflated) {
    // Unlike deflated entries, stored ones are built whole in memory.
    packed.data = entry.head + std::string(entry.zeros, '\0');
    packed.crc =
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(packed.data.data()),
                                         static_cast<uInt>(packed.data.size())));
    return packed;
  }
  // Every whole mebibyte of zeros packs to the same run, made once.
  const std::string zeros_run = deflate_run(zeros);
  packed.data = deflate_run(entry.head);
  // For zeros = 2621440 (2.5 MiB), whole is 2 copies of zeros_run and rest is 524288, deflated on
  // its own; crc32_combine extends the CRC by each piece's length.
  std::uint64_t whole = entry.zeros / zeros.size();
  for (std::uint64_t i = 0; i < whole; ++i) {
    packed.data += zeros_run;
    crc = crc32_combine(crc, zeros_crc, static_cast<z_off_t>(zeros.size()));
  }
  auto rest = static_cast<std::size_t>(entry.zeros % zeros.size());
  packed.data += deflate_run(std::string_view(zeros).substr(0, rest));
  crc = crc32_combine(
      crc, crc32(0L, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(rest)),
      static_cast<z_off_t>(rest));
  // An empty final block with fixed codes.
  packed.data += std::string("\x03\x00", 2);
  packed.crc = static_cast<std::uint32_t>(crc);
  return packed;
}

}  // namespace

std::string zip_archive(const std::vector<ZipEntrySpec>& entries) {
  std::string archive;
  std::string directory;
  for (const auto& entry : entries) {
    Packed packed = pack(entry);
    // recorded_size lets a test state an uncompressed size that differs from what the data
    // inflates to.
    std::uint32_t recorded = entry.recorded_size.value_or(packed.size);
    std::uint16_t method = entry.deflated ? 8 : 0;
    // The central record below points back to this header start.
    auto offset = static_cast<std::uint32_t>(archive.size());
    auto name_length = static_cast<std::uint32_t>(entry.name.size());
    auto packed_size = static_cast<std::uint32_t>(packed.data.size());

    put_le(archive, 0x04034b50, 4);
    put_le(archive, 20, 2);  // version needed
    put_le(archive, 0, 2);   // flags
    put_le(archive, method, 2);
    put_le(archive, 0, 2);     // time
    put_le(archive, 0x21, 2);  // date: 1980-01-01
    put_le(archive, packed.crc, 4);
    put_le(archive, packed_size, 4);
    put_le(archive, recorded, 4);
    put_le(archive, name_length, 2);
    put_le(archive, 0, 2);  // extra
    archive += entry.name;
    archive += packed.data;

    put_le(directory, 0x02014b50, 4);
    put_le(directory, 0x0314, 2);  // made by: Unix, 2.0
    put_le(directory, 20, 2);
    put_le(directory, 0, 2);
    put_le(directory, method, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0x21, 2);
    put_le(directory, packed.crc, 4);
    put_le(directory, packed_size, 4);
    put_le(directory, recorded, 4);
    put_le(directory, name_length, 2);
    put_le(directory, 0, 2);               // extra
    put_le(directory, 0, 2);               // comment
    put_le(directory, 0, 2);               // disk
    put_le(directory, 0, 2);               // internal attributes
    put_le(directory, 0100755u << 16, 4);  // a regular file, mode 0755
    put_le(directory, offset, 4);
    directory += entry.name;
  }
  auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  // The end record gives the entry count on this disk and in total, the directory's size, and
  // where it starts.
  put_le(archive, 0x06054b50, 4);
  put_le(archive, 0, 2);
  put_le(archive, 0, 2);
  put_le(archive, static_cast<std::uint32_t>(entries.size()), 2);
  put_le(archive, static_cast<std::uint32_t>(entries.size()), 2);
  put_le(archive, static_cast<std::uint32_t>(directory.size()), 4);
  put_le(archive, directory_offset, 4);
  put_le(archive, 0, 2);
  return archive;
}

std::string for_other_machine(std::string program) {
  constexpr std::size_t kMachineAt = 18;
  constexpr unsigned char kX86_64 = 62;
  constexpr unsigned char kAarch64 = 183;
  // Aarch64 becomes x86-64 and anything else becomes aarch64. The field is 16 bits, so its high
  // byte at 19 is cleared, as laid out in a little-endian ELF.
  bool arm64 = static_cast<unsigned char>(program.at(kMachineAt)) == kAarch64;
  program[kMachineAt] = static_cast<char>(arm64 ? kX86_64 : kAarch64);
  program[kMachineAt + 1] = 0;
  return program;
}

}  // namespace vorin::test
