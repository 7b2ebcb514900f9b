#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorin::test {

struct ZipEntrySpec {
  std::string name;
  // The entry's bytes: `head`, then `zeros` zero bytes.
  std::string head;
  std::uint64_t zeros = 0;
  bool deflated = true;
  // The size the archive records for the entry; its true size when absent.
  std::optional<std::uint32_t> recorded_size = std::nullopt;
};

// A ZIP archive of these entries, made in memory without ever holding an entry whole: a
// gibibyte of zeros deflates to about a megabyte.
std::string zip_archive(const std::vector<ZipEntrySpec>& entries);

// A program of this machine made into one for the other processor the program knows: its ELF
// machine field changed, nothing else.
std::string for_other_machine(std::string program);

}  // namespace vorin::test
