/*
 * Answers Linux-specific questions about programs: their file names, the yt-dlp asset and
 * self-update key for this processor, whether bytes begin an ELF program built for this machine,
 * and whether a folder's file system allows running programs. The processor is fixed at compile
 * time: aarch64 builds pick the ARM names and EM_AARCH64, and every other build picks the x86-64
 * ones.
 */
#include <elf.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>

#include "platform/system.hpp"

namespace vorin::platform {

namespace {

#if defined(__aarch64__)
constexpr bool kArm64 = true;
#else
constexpr bool kArm64 = false;
#endif
constexpr std::uint16_t kMachine = kArm64 ? EM_AARCH64 : EM_X86_64;

}  // namespace

std::string program_file_name(std::string_view stem) { return std::string(stem); }

std::string_view ytdlp_release_asset() { return kArm64 ? "yt-dlp_linux_aarch64" : "yt-dlp_linux"; }

std::string_view self_update_target() { return kArm64 ? "linux-aarch64" : "linux-x86_64"; }

bool is_program_file(std::string_view bytes) {
  constexpr std::string_view kElfMagic =
      "\x7f"
      "ELF";
  return bytes.starts_with(kElfMagic);
}

bool is_program_for_this_machine(std::string_view bytes) {
  // Both processors run 64-bit little-endian programs.
  constexpr std::size_t kMachineAt = offsetof(Elf64_Ehdr, e_machine);
  // The size check keeps the two-byte read of the machine field inside `bytes`, so any input
  // shorter than 20 bytes is rejected.
  if (!is_program_file(bytes) || bytes.size() < kMachineAt + 2) return false;
  if (bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) return false;
  // The field is little-endian, so the low byte comes first: bytes 0x34 then 0x12 read as 0x1234.
  auto machine = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[kMachineAt]) |
                                            static_cast<unsigned char>(bytes[kMachineAt + 1]) << 8);
  return machine == kMachine;
}

bool folder_runs_programs(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_NOEXEC) == 0;
}

}  // namespace vorin::platform
