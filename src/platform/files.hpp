#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorin::platform {

// "<strerror text> (os error N)".
std::string os_error_text(int error_number);

struct FileMetadata {
  bool is_directory = false;
  bool is_symlink = false;
  std::chrono::system_clock::time_point modified;
};

// Follows links (a dangling link is missing); fails with the os-error text.
std::expected<FileMetadata, std::string> file_metadata(const std::filesystem::path& path);

// When the file at `path` was created, where the file system keeps that; nothing otherwise.
std::optional<std::chrono::system_clock::time_point> file_birth_time(
    const std::filesystem::path& path);
// A moment that parts the files created before the call from those created after it returns:
// the first are stamped before it, the others at or after it. The clock that stamps files lags
// the system clock by up to a tick, which this waits out.
std::chrono::system_clock::time_point file_clock_mark();

struct DirEntry {
  std::filesystem::path path;
  FileMetadata metadata;
};
// The entries of a folder (not "." and ".."); an entry that cannot be read is left out.
std::expected<std::vector<DirEntry>, std::string> dir_list(const std::filesystem::path& folder);
std::expected<void, std::string> dir_create_all(const std::filesystem::path& folder);
// What reading answers for a path that is neither a file nor a folder (a pipe, a device).
inline constexpr std::string_view kNotARegularFile = "not a regular file";
// Whole file as UTF-8; "stream did not contain valid UTF-8" for other bytes.
std::expected<std::string, std::string> file_read_text(const std::filesystem::path& path);
// Whole file as bytes, or its first `limit` bytes. Only a regular file is read, and nothing else
// is waited on; a folder fails with its os error, anything else with kNotARegularFile.
std::expected<std::string, std::string> file_read_bytes(
    const std::filesystem::path& path, std::optional<std::size_t> limit = std::nullopt);
// A plain write in place; file_replace_atomic is the one to use where a crash must not leave
// half a file behind.
std::expected<void, std::string> file_write_all(const std::filesystem::path& path,
                                                std::string_view bytes);
// Writes beside the target under a unique name, syncs, then renames over the target, so a
// crash never leaves a half-written file. Outcomes as file_write_all would give them: a file
// this user may not write is refused, a link is written through (a dangling one creates its
// target), and a writable file in a folder that takes no new file is written in place.
std::expected<void, std::string> file_replace_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes);
enum class CopyMode { keep, executable };
// Copies `from` beside `to` under a unique name, syncs the copy, then renames it over `to`, so
// `to` is never a partial copy. The copy keeps the source's permissions, or gets mode 0755
// with CopyMode::executable.
std::expected<void, std::string> file_copy(const std::filesystem::path& from,
                                           const std::filesystem::path& to,
                                           CopyMode mode = CopyMode::keep);
// Deletes the unfinished files that the two writers above leave in `folder` when the program
// is stopped in the middle of a write.
std::expected<void, std::string> remove_unfinished_writes(const std::filesystem::path& folder);
std::expected<void, std::string> file_rename(const std::filesystem::path& from,
                                             const std::filesystem::path& to);
std::expected<void, std::string> file_delete(const std::filesystem::path& path);
std::expected<void, std::string> set_executable(const std::filesystem::path& path);

// A file open for writing. Each failure is the os-error text.
class OutputFile {
 public:
  // Create or truncate.
  static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
  // Create or append at the end.
  static std::expected<OutputFile, std::string> append(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes every byte or fails.
  std::expected<void, std::string> write(std::string_view bytes);
  // Some file systems report a full disk only here.
  std::expected<void, std::string> close();

 private:
  explicit OutputFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// A path as text, invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vorin::platform
