/*
 * Tells a downloaded update apart as a bare ELF program or a ZIP archive, takes the first ELF
 * program out of a ZIP, and writes the chosen bytes as an executable file in the temporary folder.
 * executable_from_zip reads the central directory, then for each stored or deflated entry finds
 * its data through the local header. Deflated data goes through a raw-deflate decoder (BitReader,
 * canonical Huffman tables, fixed and dynamic blocks) that is capped at the size the directory
 * declares, and size and CRC-32 are checked before the magic is tested. Faults in the archive's
 * structure come back as one damaged-archive message, not as exceptions.
 */
#include "services/self_update_installer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace vorin {

namespace {

// The literal is split because a hex escape takes every hex digit after it: written as one string,
// "\x7fE" would swallow the "E".
constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";
constexpr std::string_view kZipMagic = "PK\x03\x04";
// The one message for every structural fault in the archive or its compressed data, so callers
// never learn which check failed.
constexpr std::string_view kDamagedArchive = "The update archive is damaged";

// ---- raw deflate (RFC 1951) ----

constexpr int kMaxCodeBits = 15;

// Hands out bits least significant first, as deflate packs them: each fetched byte is shifted in
// above the bits still held, and each request takes the lowest ones.
class BitReader {
 public:
  explicit BitReader(std::string_view data) : data_(data) {}

  // False once the input has run out.
  bool bits(int count, std::uint32_t& value) {
    // No request here asks for more than 13 bits, so held_ stays below 21 and the 32-bit buffer
    // cannot overflow.
    while (held_ < count) {
      if (at_ >= data_.size()) return false;
      buffer_ |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[at_++])) << held_;
      held_ += 8;
    }
    // A count of 0, as for length codes without extra bits, yields 0 and consumes nothing.
    value = buffer_ & ((1u << count) - 1u);
    buffer_ >>= count;
    held_ -= count;
    return true;
  }

  // Bytes are fetched only on demand, so after any bits() call fewer than 8 bits are held;
  // dropping them leaves at_ exactly at the next byte boundary.
  void to_byte_boundary() {
    buffer_ = 0;
    held_ = 0;
  }

  // Reads whole bytes straight from the input, bypassing the bit buffer, so it fits only right
  // after to_byte_boundary.
  bool bytes(std::size_t count, std::string& out) {
    if (data_.size() - at_ < count) return false;
    out.append(data_.substr(at_, count));
    at_ += count;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
  std::uint32_t buffer_ = 0;
  int held_ = 0;
};

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
  // Indexed by code length; count[0] tallies symbols that have no code.
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  std::vector<std::uint16_t> symbol;
};

// Rejects over-subscribed length sets but accepts incomplete ones. For example, three codes of
// length 1 leave left = 2 - 3 = -1 and fail.
bool build_huffman(const std::uint8_t* lengths, std::size_t symbols, Huffman& code) {
  code.count.fill(0);
  for (std::size_t s = 0; s < symbols; ++s) ++code.count[lengths[s]];
  int left = 1;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    left = left * 2 - code.count[length];
    if (left < 0) return false;  // more codes than the lengths allow
  }
  // offset[n] is where codes of length n start in symbol. For instance, counts 1 and 2 for lengths
  // 1 and 2 give offset[2] = 1 and offset[3] = 3.
  std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
  for (int length = 1; length <= kMaxCodeBits; ++length)
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + code.count[length]);
  code.symbol.assign(symbols, 0);
  for (std::size_t s = 0; s < symbols; ++s)
    if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  return true;
}

// Reads one symbol bit by bit; codes of one length are consecutive numbers.
bool decode_symbol(BitReader& in, const Huffman& code, int& symbol) {
  int value = 0;
  int first = 0;
  int index = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    std::uint32_t bit = 0;
    if (!in.bits(1, bit)) return false;
    value |= static_cast<int>(bit);
    int count = code.count[length];
    // Trace with A of length 1 and B, C of length 2 (codes 0, 10, 11). The bits 1,0 fail at length
    // 1 because 1 - 0 is not below 1; then index = 1, first = 2, value = 2, and at length 2 the
    // code yields symbol[1 + 0] = B.
    if (value - first < count) {
      symbol = code.symbol[index + value - first];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  // No code matched within 15 bits, which an incomplete code allows.
  return false;
}

// RFC 1951's base lengths and extra-bit counts for length symbols 257 to 285, and below them the
// same for distance symbols 0 to 29.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Appends one block's output until symbol 256. limit caps the total size of out, so a declared
// size also bounds memory.
bool inflate_block(BitReader& in, const Huffman& literals, const Huffman& distances,
                   std::string& out, std::size_t limit) {
  for (;;) {
    int symbol = 0;
    if (!decode_symbol(in, literals, symbol)) return false;
    if (symbol < 256) {
      if (out.size() >= limit) return false;
      out.push_back(static_cast<char>(symbol));
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    // This also rejects symbols 286 and 287, which the fixed code defines but deflate never uses.
    if (symbol >= static_cast<int>(kLengthBase.size())) return false;
    std::uint32_t extra = 0;
    if (!in.bits(kLengthExtra[symbol], extra)) return false;
    // For example, symbol 266 becomes index 9: base 13 plus one extra bit gives a length of 13 or
    // 14.
    std::size_t length = kLengthBase[symbol] + extra;

    int distance_symbol = 0;
    if (!decode_symbol(in, distances, distance_symbol) ||
        distance_symbol >= static_cast<int>(kDistanceBase.size()))
      return false;
    if (!in.bits(kDistanceExtra[distance_symbol], extra)) return false;
    std::size_t distance = kDistanceBase[distance_symbol] + extra;
    // A distance that reaches before the first output byte, or a copy that would pass limit, ends
    // the block as damaged.
    if (distance > out.size() || length > limit - out.size()) return false;
    // The copy may overlap what it writes, so it goes byte by byte.
    std::size_t from = out.size() - distance;
    // With distance 1 and length 4, the last byte is repeated four times, each push reading the
    // byte the one before it wrote.
    for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
  }
}

// Deflate's fixed code: 288 literal/length lengths in four bands and 30 distance codes of 5 bits
// each.
bool fixed_codes(Huffman& literals, Huffman& distances) {
  std::array<std::uint8_t, 288> lengths{};
  for (std::size_t s = 0; s < lengths.size(); ++s)
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<std::uint8_t, 30> distance_lengths{};
  distance_lengths.fill(5);
  return build_huffman(lengths.data(), lengths.size(), literals) &&
         build_huffman(distance_lengths.data(), distance_lengths.size(), distances);
}

// Reads the block's header counts, then the lengths of the code-length code, and then decodes the
// literal and distance lengths with that code.
bool dynamic_codes(BitReader& in, Huffman& literals, Huffman& distances) {
  // The order in which the code-length code's lengths are sent; any that are not sent stay zero.
  constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::uint32_t literal_count = 0;
  std::uint32_t distance_count = 0;
  std::uint32_t length_code_count = 0;
  if (!in.bits(5, literal_count) || !in.bits(5, distance_count) || !in.bits(4, length_code_count))
    return false;
  literal_count += 257;
  distance_count += 1;
  length_code_count += 4;
  if (literal_count > 286 || distance_count > 30) return false;

  std::array<std::uint8_t, 19> code_lengths{};
  for (std::uint32_t i = 0; i < length_code_count; ++i) {
    std::uint32_t length = 0;
    if (!in.bits(3, length)) return false;
    code_lengths[kOrder[i]] = static_cast<std::uint8_t>(length);
  }
  Huffman length_code;
  if (!build_huffman(code_lengths.data(), code_lengths.size(), length_code)) return false;

  // Literal and distance lengths share one array, because a repeat may run across from the last
  // literal into the distances.
  std::array<std::uint8_t, 286 + 30> lengths{};
  std::uint32_t filled = 0;
  while (filled < literal_count + distance_count) {
    int symbol = 0;
    if (!decode_symbol(in, length_code, symbol)) return false;
    if (symbol < 16) {
      lengths[filled++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    std::uint32_t times = 0;
    // 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes 11 to 138
    // zeros, both keeping repeated at 0.
    if (symbol == 16) {
      if (filled == 0 || !in.bits(2, times)) return false;
      repeated = lengths[filled - 1];
      times += 3;
    } else if (symbol == 17) {
      if (!in.bits(3, times)) return false;
      times += 3;
    } else {
      if (!in.bits(7, times)) return false;
      times += 11;
    }
    // A repeat may not run past the declared number of lengths.
    if (filled + times > literal_count + distance_count) return false;
    while (times-- > 0) lengths[filled++] = repeated;
  }
  // A block without an end-of-block code could never end.
  if (lengths[256] == 0) return false;
  return build_huffman(lengths.data(), literal_count, literals) &&
         build_huffman(lengths.data() + literal_count, distance_count, distances);
}

// ---- ZIP ----

std::uint32_t read_le(std::string_view bytes, std::size_t at, int width) {
  // Assembles from the highest byte down. For example, bytes 50 4b 05 06 at width 4 give
  // 0x06054b50. Callers check the bounds first.
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Fields as the central directory records them; local_offset leads to the entry's local header.
struct ZipEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;
};

// Finds the end record by scanning backward, then walks the directory records it points to,
// checking each one's signature and bounds.
std::expected<std::vector<ZipEntry>, std::string> central_directory(std::string_view archive) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kEntryRecord = 46;
  if (archive.size() < kEndRecord) return std::unexpected(std::string(kDamagedArchive));
  // The end record sits at the end, behind a comment of at most 65535 bytes.
  std::size_t end = std::string_view::npos;
  // For a 100-byte archive, lowest is 0 and the first offset tried is 78, the last at which a
  // 22-byte record fits.
  std::size_t lowest =
      archive.size() > kEndRecord + 0xFFFF ? archive.size() - kEndRecord - 0xFFFF : 0;
  for (std::size_t at = archive.size() - kEndRecord + 1; at-- > lowest;) {
    if (read_le(archive, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return std::unexpected(std::string(kDamagedArchive));

  // The total entry count at offset 10 and the directory's start offset at offset 16 of the end
  // record.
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
    // Each record is followed by its name, extra field and comment, so the next record starts
    // after all three.
    std::size_t record = kEntryRecord + name_length + extra_length + comment_length;
    if (archive.size() - at < record) return std::unexpected(std::string(kDamagedArchive));
    entry.name = std::string(archive.substr(at + kEntryRecord, name_length));
    found.push_back(std::move(entry));
    at += record;
  }
  return found;
}

// The local header carries its own name and extra lengths, which need not match the central ones,
// so the data start is computed from the local values.
std::expected<std::string, std::string> entry_data(std::string_view archive,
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
    // entry.size serves as the limit, so the output can never grow past what the directory
    // declares.
    auto inflated = inflate_raw(packed, entry.size);
    if (!inflated) return std::unexpected(inflated.error());
    data = std::move(*inflated);
  }
  // The declared size and CRC must both match, whichever method was used.
  if (data.size() != entry.size || crc32_of(data) != entry.crc)
    return std::unexpected(std::string(kDamagedArchive));
  return data;
}

}  // namespace

std::optional<InstallerKind> installer_kind(std::string_view bytes) {
  if (bytes.starts_with(kElfMagic)) return InstallerKind::executable;
  if (bytes.starts_with(kZipMagic)) return InstallerKind::zip;
  return std::nullopt;
}

// Decodes blocks until one carries the final bit. Block type 3 matches no branch, leaves ok false
// and counts as damaged.
std::expected<std::string, std::string> inflate_raw(std::string_view data, std::size_t limit) {
  BitReader in(data);
  std::string out;
  std::uint32_t last = 0;
  do {
    std::uint32_t type = 0;
    if (!in.bits(1, last) || !in.bits(2, type))
      return std::unexpected(std::string(kDamagedArchive));
    bool ok = false;
    if (type == 0) {
      in.to_byte_boundary();
      std::string header;
      if (in.bytes(4, header)) {
        std::uint32_t length = read_le(header, 0, 2);
        std::uint32_t check = read_le(header, 2, 2);
        // A stored block's length must equal the complement of the check that follows it, and its
        // bytes count toward limit as well.
        ok = (length ^ 0xFFFFu) == check && length <= limit - out.size() && in.bytes(length, out);
      }
    } else if (type == 1 || type == 2) {
      Huffman literals;
      Huffman distances;
      ok =
          (type == 1 ? fixed_codes(literals, distances) : dynamic_codes(in, literals, distances)) &&
          inflate_block(in, literals, distances, out, limit);
    }
    if (!ok) return std::unexpected(std::string(kDamagedArchive));
  } while (last == 0);
  return out;
}

std::uint32_t crc32_of(std::string_view bytes) {
  // The table is built once, on the first call, for the reflected CRC-32 that ZIP stores.
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char byte : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Returns the first readable entry whose bytes start as an ELF program. An entry that fails to
// decode ends the whole search with its error.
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
  if (auto written = platform::file_write_all(path, program); !written)
    return std::unexpected(fmt::format("Cannot write the installer: {}", written.error()));
  // Once the file is written but cannot be made executable, it is deleted, so no unusable
  // installer stays behind.
  if (auto executable = platform::set_executable(path); !executable) {
    (void)platform::file_delete(path);
    return std::unexpected(fmt::format("Cannot write the installer: {}", executable.error()));
  }
  return path;
}

}  // namespace vorin
