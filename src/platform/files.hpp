#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace vorin::platform {

// "<strerror text> (os error N)".
std::string os_error_text(int error_number);

struct FileMetadata {
  bool is_directory = false;
  bool is_symlink = false;
  bool is_regular = false;
  std::uintmax_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Follows links (a dangling link is missing); fails with the os-error text.
[[nodiscard]] std::expected<FileMetadata, std::string> file_metadata(
    const std::filesystem::path& path);
// What stands at the name itself: a link is not followed, so a dangling one or a loop is there.
[[nodiscard]] std::expected<FileMetadata, std::string> file_entry_metadata(
    const std::filesystem::path& path);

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
[[nodiscard]] std::expected<std::vector<DirEntry>, std::string> dir_list(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> dir_create_all(const std::filesystem::path& folder);
// What reading answers for a path that is neither a file nor a folder (a pipe, a device).
inline constexpr std::string_view kNotARegularFile = "not a regular file";
// What reading answers for a file longer than the reader's bound; none of it is read.
inline constexpr std::string_view kFileTooLarge = "file too large to read";
inline constexpr std::size_t kNoReadBound = static_cast<std::size_t>(-1);
// Why a read failed. A shortage of the system's (descriptors, memory) says nothing about the
// file, and the same read may work a moment later; every other failure is about what stands at
// the path.
enum class ReadFault { shortage, too_large, other };
struct ReadError {
  std::string text;
  ReadFault fault = ReadFault::other;
};
// file_read_bytes, with the failure told apart.
[[nodiscard]] std::expected<std::string, ReadError> file_read_bytes_or_fault(
    const std::filesystem::path& path, std::size_t max_bytes = kNoReadBound);
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// Whole file as UTF-8; kNotUtf8 for other bytes.
[[nodiscard]] std::expected<std::string, std::string> file_read_text(
    const std::filesystem::path& path, std::size_t max_bytes = kNoReadBound);
// Whole file as bytes. Only a regular file is read, and nothing else is waited on; a folder
// fails with its os error, anything else with kNotARegularFile. A file of more than
// `max_bytes` fails with kFileTooLarge, and no more than that is ever held.
[[nodiscard]] std::expected<std::string, std::string> file_read_bytes(
    const std::filesystem::path& path, std::size_t max_bytes = kNoReadBound);
// Reads a regular file from its start to its end a piece at a time, handing each piece to
// `take`, so that a large file is never held whole; opens and refuses as file_read_bytes does.
// Answers what the file's metadata said as it was opened.
[[nodiscard]] std::expected<FileMetadata, std::string> file_read_pieces(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& take);
// The first `count` bytes of a file, or all of a shorter one; what it opens and refuses as
// file_read_bytes does.
[[nodiscard]] std::expected<std::string, std::string> file_read_head(
    const std::filesystem::path& path, std::size_t count);
// A plain write in place; file_replace_atomic is the one to use where a crash must not leave
// half a file behind.
[[nodiscard]] std::expected<void, std::string> file_write_all(const std::filesystem::path& path,
                                                              std::string_view bytes);
// Writes beside the target under a unique name, syncs, then renames over the target, so a
// crash never leaves a half-written file: the target is replaced whole or not at all. A file
// this user may not write is refused, a link to a regular file is written through (a dangling
// one creates its target), and an existing file whose folder takes no new file is refused with
// kNoNewFileBeside. A link to anything else, or one that leads nowhere (a loop, a missing
// folder), is itself replaced, and what it names is left as it was.
[[nodiscard]] std::expected<void, std::string> file_replace_atomic(
    const std::filesystem::path& path, std::string_view bytes);
// The text of a replace refused because no file could be made beside the target; "{}" holds
// the os error.
inline constexpr std::string_view kNoNewFileBeside =
    "no new file can be made in its folder to replace it: {}";
enum class CopyMode { keep, executable };
// What file_copy does when `to` is there by the time the copy is whole.
enum class WhenPresent { replace, keep };
// Copies `from` beside `to` under a unique name, syncs the copy, then renames it over `to`, so
// `to` is never a partial copy. The copy keeps the source's permissions, or gets mode 0755
// with CopyMode::executable. With WhenPresent::keep, whatever another writer put at `to`
// meanwhile stays, and the copy goes.
[[nodiscard]] std::expected<void, std::string> file_copy(
    const std::filesystem::path& from, const std::filesystem::path& to,
    CopyMode mode = CopyMode::keep, WhenPresent present = WhenPresent::replace);
// Keeps a copy of the file `from` (links followed; only a regular file, never waited on) in a
// new file: at `name` when nothing stands there, else at the first free "<name>.N", N from 1.
// Nothing that stands at those names is replaced or written through. Answers the path used.
[[nodiscard]] std::expected<std::filesystem::path, std::string> file_copy_to_free_name(
    const std::filesystem::path& from, const std::filesystem::path& name);
// Moves the entry `from` itself to a free name, as file_copy_to_free_name chooses it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> file_move_to_free_name(
    const std::filesystem::path& from, const std::filesystem::path& name);
// The moments inside the two writers above at which a test can stop the writing process: after
// each chunk reaches the unfinished file, and just before that file is renamed over the target.
enum class WriteStep { chunk_written, renaming };
using WriteStepHook = void (*)(WriteStep);
// Installs the hook that the writers call at each step; none is installed unless a test does.
void set_write_step_hook(WriteStepHook hook);
// Deletes the unfinished files that the two writers above leave in `folder` when the program
// is stopped in the middle of a write. A writer holds a lock on its unfinished file until it
// has renamed it, so a file that another writer, in this process or another, is still filling
// stays.
[[nodiscard]] std::expected<void, std::string> remove_unfinished_writes(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> file_rename(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);
[[nodiscard]] std::expected<void, std::string> file_delete(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> set_executable(const std::filesystem::path& path);

// A file open for writing. Each failure is the os-error text.
class OutputFile {
 public:
  // Create or truncate.
  [[nodiscard]] static std::expected<OutputFile, std::string> create(
      const std::filesystem::path& path);
  // Create or append at the end of a regular file. Anything else at the name (a pipe, a folder,
  // a device, a link) is refused with kNotARegularFile or its os error, without waiting on it.
  [[nodiscard]] static std::expected<OutputFile, std::string> append(
      const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;

  // Writes every byte or fails.
  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
  // Some file systems report a full disk only here.
  [[nodiscard]] std::expected<void, std::string> close();

 private:
  explicit OutputFile(detail::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
  detail::UniqueFd descriptor_;
};

// A hold on a folder that no other holder has at the same time, in this process or another;
// let go when it goes.
class FolderLock {
 public:
  // Nothing when another holder has the folder; the os-error text when it cannot be opened.
  [[nodiscard]] static std::expected<std::optional<FolderLock>, std::string> try_take(
      const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept = default;
  FolderLock& operator=(FolderLock&&) = delete;

 private:
  explicit FolderLock(detail::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
  detail::UniqueFd descriptor_;
};

// A path as text, invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vorin::platform
