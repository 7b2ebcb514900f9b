#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/fd_posix.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vorin::platform {

namespace fs = std::filesystem;

namespace {

using detail::kChunk;
using detail::last_os_failure;
using detail::os_failure;
using detail::retry_on_eintr;
using Fd = detail::UniqueFd;

std::chrono::system_clock::time_point time_of(std::int64_t seconds, std::int64_t nanoseconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

FileMetadata metadata_of(const struct stat& info) {
  FileMetadata metadata;
  metadata.is_directory = S_ISDIR(info.st_mode);
  metadata.is_symlink = S_ISLNK(info.st_mode);
  metadata.is_regular = S_ISREG(info.st_mode);
  metadata.size = static_cast<std::uintmax_t>(info.st_size);
  metadata.modified = time_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  return metadata;
}

std::atomic<WriteStepHook> write_step_hook = nullptr;

void reached(WriteStep step) {
  if (auto hook = write_step_hook.load()) hook(step);
}

// Answers the errno of the first failed write, 0 when all bytes went out.
int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (count < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// Copies the rest of `from` to `to`; the errno of the first failure, 0 when all went.
int copy_bytes(int from, int to) {
  std::string buffer(kChunk, '\0');
  while (true) {
    ssize_t count = retry_on_eintr([&] { return ::read(from, buffer.data(), buffer.size()); });
    if (count < 0) return errno;
    if (count == 0) return 0;
    int error = write_fully(to, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (error != 0) return error;
    reached(WriteStep::chunk_written);
  }
}

// write_fully a chunk at a time, with a step after each.
int write_in_chunks(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto chunk = bytes.substr(0, kChunk);
    if (int error = write_fully(fd, chunk); error != 0) return error;
    bytes.remove_prefix(chunk.size());
    reached(WriteStep::chunk_written);
  }
  return 0;
}

// What read_fully answers once more than its bound came: a file may grow after its size was
// looked at.
constexpr int kReadPastBound = -1;

// Reads to the end; the errno of a failure, 0 when all was read, or kReadPastBound.
int read_fully(int fd, std::string& into, std::size_t max_bytes) {
  while (true) {
    std::size_t old_size = into.size();
    if (old_size > max_bytes) return kReadPastBound;
    // One byte past the bound is enough to tell a file that is too long.
    std::size_t left = max_bytes - old_size;
    std::size_t room = left < kChunk ? left + 1 : kChunk;
    into.resize(old_size + room);
    ssize_t count = retry_on_eintr([&] { return ::read(fd, into.data() + old_size, room); });
    int error = errno;
    into.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count == 0) return 0;
    if (count < 0) return error;
  }
  return 0;
}

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::string os_error_text(int error_number) {
  // strerrordesc_np is thread-safe and untranslated, unlike strerror.
  const char* description = ::strerrordesc_np(error_number);
  if (description == nullptr) {
    return fmt::format("Unknown error {} (os error {})", error_number, error_number);
  }
  return fmt::format("{} (os error {})", description, error_number);
}

std::expected<FileMetadata, std::string> file_metadata(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_os_failure();
  return metadata_of(info);
}

std::expected<FileMetadata, std::string> file_entry_metadata(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return last_os_failure();
  return metadata_of(info);
}

std::optional<std::chrono::system_clock::time_point> file_birth_time(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 ||
      (info.stx_mask & STATX_BTIME) == 0)
    return std::nullopt;
  return time_of(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
}

std::chrono::system_clock::time_point file_clock_mark() {
  const auto mark = std::chrono::system_clock::now();
  auto stamp_now = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return time_of(now.tv_sec, now.tv_nsec);
  };
  while (stamp_now() < mark) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return mark;
}

std::expected<std::vector<DirEntry>, std::string> dir_list(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return last_os_failure();
  std::vector<DirEntry> entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({folder / entry->d_name, metadata_of(info)});
  }
  ::closedir(dir);
  return entries;
}

std::expected<void, std::string> dir_create_all(const fs::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = dir_create_all(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    error = errno;
  }
  // Someone else may have made it meanwhile; an existing folder (or a link to one) is fine.
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return os_failure(error);
}

namespace {

std::unexpected<ReadError> read_failure(int error) {
  // The system ran short; the file itself may be fine.
  const bool shortage =
      error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EAGAIN;
  return std::unexpected(
      ReadError{os_error_text(error), shortage ? ReadFault::shortage : ReadFault::other});
}

// Opened without waiting: a named pipe would otherwise hold the caller until a writer came.
// A folder fails as reading it would; a pipe or a device may never end, so it is not read.
[[nodiscard]] std::expected<Fd, ReadError> open_regular_file(const fs::path& path,
                                                             struct stat& info) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return read_failure(errno);
  if (::fstat(fd.get(), &info) != 0) return read_failure(errno);
  if (S_ISDIR(info.st_mode)) return read_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadError{std::string(kNotARegularFile)});
  return fd;
}

template <class T>
std::expected<T, std::string> with_text(std::expected<T, ReadError> result) {
  if (!result) return std::unexpected(std::move(result.error().text));
  return std::move(*result);
}

}  // namespace

std::expected<std::string, ReadError> file_read_bytes_or_fault(const fs::path& path,
                                                               std::size_t max_bytes) {
  struct stat info {};
  auto fd = open_regular_file(path, info);
  if (!fd) return std::unexpected(fd.error());
  auto too_large = [] {
    return std::unexpected(ReadError{std::string(kFileTooLarge), ReadFault::too_large});
  };
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
  std::string bytes;
  if (int error = read_fully(fd->get(), bytes, max_bytes); error != 0)
    return error == kReadPastBound ? too_large() : read_failure(error);
  return bytes;
}

std::expected<std::string, std::string> file_read_bytes(const fs::path& path,
                                                        std::size_t max_bytes) {
  return with_text(file_read_bytes_or_fault(path, max_bytes));
}

std::expected<FileMetadata, std::string> file_read_pieces(
    const fs::path& path, const std::function<void(std::string_view)>& take) {
  struct stat info {};
  auto fd = with_text(open_regular_file(path, info));
  if (!fd) return std::unexpected(fd.error());
  std::string buffer(kChunk, '\0');
  while (true) {
    ssize_t count = retry_on_eintr([&] { return ::read(fd->get(), buffer.data(), buffer.size()); });
    if (count < 0) return last_os_failure();
    if (count == 0) return metadata_of(info);
    take(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
}

std::expected<std::string, std::string> file_read_head(const fs::path& path, std::size_t count) {
  struct stat info {};
  auto fd = with_text(open_regular_file(path, info));
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  int error = read_fully(fd->get(), bytes, count);
  if (error != 0 && error != kReadPastBound) return os_failure(error);
  if (bytes.size() > count) bytes.resize(count);
  return bytes;
}

std::expected<std::string, std::string> file_read_text(const fs::path& path,
                                                       std::size_t max_bytes) {
  auto bytes = file_read_bytes(path, max_bytes);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string(kNotUtf8));
  return bytes;
}

std::expected<void, std::string> file_write_all(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return last_os_failure();
  if (int error = write_fully(fd.get(), bytes); error != 0) return os_failure(error);
  if (int error = fd.close(); error != 0) return os_failure(error);
  return {};
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
std::expected<OutputFile, std::string> OutputFile::create(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return last_os_failure();
  return OutputFile(std::move(fd));
}

std::expected<OutputFile, std::string> OutputFile::append(const fs::path& path) {
  // Opened without waiting, since a pipe would hold the writer until a reader came, and then
  // kept only when it is a plain file of its own.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
               0666));
  if (!fd.valid()) return last_os_failure();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_os_failure();
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_os_failure();
  return OutputFile(std::move(fd));
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  if (!descriptor_.valid()) return os_failure(EBADF);
  if (int error = write_fully(descriptor_.get(), bytes); error != 0) return os_failure(error);
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (int error = descriptor_.close(); error != 0) return os_failure(error);
  return {};
}

mode_t creation_mask() {
  FILE* status = ::fopen("/proc/self/status", "re");
  if (status == nullptr) return 022;
  char line[256];
  unsigned mask = 022;
  while (::fgets(line, sizeof line, status) != nullptr)
    if (::sscanf(line, "Umask: %o", &mask) == 1) break;
  ::fclose(status);
  return static_cast<mode_t>(mask);
}

namespace {

constexpr std::string_view kUnfinishedMark = ".tmp-";
constexpr std::size_t kUniqueLength = 6;  // the XXXXXX of mkostemp

// Names tried for one unfinished file, each of which a clean-up may take away before it is held.
constexpr int kNameAttempts = 100;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file `fd` is still the one at `name`.
bool still_named(int fd, const char* name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(name, &named) == 0 && same_file(held, named);
}

// A new file beside `path` under a unique hidden name, for a writer to fill and then rename
// over `path`. The name is what remove_unfinished_writes looks for; the lock on `hold` tells it
// that a writer is still at work. `hold` is opened for reading only, so that a program renamed
// into place can be started while it is held.
struct Unfinished {
  Fd fd;
  Fd hold;
  std::string name;
};

[[nodiscard]] std::expected<Unfinished, int> create_unfinished(const fs::path& path) {
  const std::string pattern = (folder_of(path) / ("." + path.filename().native())).native() +
                              std::string(kUnfinishedMark) + std::string(kUniqueLength, 'X');
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = pattern;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    Unfinished file{Fd(fd), Fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)),
                    std::move(name)};
    if (!file.hold.valid()) {
      int error = errno;
      // Another start's clean-up removed it before it was held.
      if (error == ENOENT) continue;
      ::unlink(file.name.c_str());
      return std::unexpected(error);
    }
    if (::flock(file.hold.get(), LOCK_EX | LOCK_NB) != 0) {
      // A clean-up holds it and removes it now. Where no lock can be had at all, no clean-up
      // can have one either, and so none removes the file.
      if (errno == EWOULDBLOCK) continue;
      return file;
    }
    if (still_named(file.hold.get(), file.name.c_str())) return file;
  }
  return std::unexpected(EEXIST);
}

// Renames `from` to `to` unless something stands at `to`: EEXIST then, and `from` stays.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system that cannot rename so: a second name, then the first one goes.
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

// Gives the filled file its mode, brings it to the disk and renames it over `path` (or, with
// WhenPresent::keep, into its place only when nothing is there); on any failure the unfinished
// file goes and `path` is untouched. Answers the errno, 0 when done.
int finish_unfinished(Unfinished& file, const fs::path& path, mode_t mode, int error,
                      WhenPresent present = WhenPresent::replace) {
  if (error == 0 && ::fchmod(file.fd.get(), mode) != 0) error = errno;
  if (error == 0 && ::fsync(file.fd.get()) != 0) error = errno;
  if (int closed = file.fd.close(); error == 0) error = closed;
  if (error == 0) reached(WriteStep::renaming);
  if (error == 0) {
    if (present == WhenPresent::replace) {
      if (::rename(file.name.c_str(), path.c_str()) != 0) error = errno;
    } else {
      error = rename_no_replace(file.name.c_str(), path.c_str());
      // Another writer was first; what it put there stands.
      if (error == EEXIST) {
        ::unlink(file.name.c_str());
        return 0;
      }
    }
  }
  if (error != 0) {
    ::unlink(file.name.c_str());
    return error;
  }
  // The rename itself must reach the disk too; the new content is in place already, so a
  // failure here is not reported.
  Fd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  // Only now, with the file in its place, may a clean-up look at the name again.
  file.hold.reset();
  return 0;
}

bool is_unfinished_name(std::string_view name) {
  if (name.size() < 2 + kUnfinishedMark.size() + kUniqueLength || name.front() != '.') return false;
  name.remove_suffix(kUniqueLength);
  return name.ends_with(kUnfinishedMark);
}

// The file a chain of links ends at, or `path` itself when it is no link; a dangling chain
// ends at the name it points to.
[[nodiscard]] std::expected<fs::path, int> link_target(fs::path path) {
  // The kernel's own limit on links followed while opening a path.
  constexpr int kMaxLinks = 40;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    target.resize(static_cast<std::size_t>(length));
    fs::path next(target);
    path = next.is_absolute() ? next : folder_of(path) / next;
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<void, std::string> file_replace_atomic(const fs::path& link_or_path,
                                                     std::string_view bytes) {
  // A link is written through, as a plain write would: the file it names is replaced, or
  // created when the link dangles.
  auto path = link_target(link_or_path);
  // A loop leads nowhere: the link itself gives way.
  if (!path && path.error() == ELOOP) path = link_or_path;
  if (!path) return os_failure(path.error());
  mode_t mode = 0666 & ~creation_mask();
  struct stat existing {};
  bool exists = ::stat(path->c_str(), &existing) == 0;
  // Only a regular file is written through a link. Anything else it names (a device, a pipe,
  // a socket, a folder) is not ours to replace: the link itself gives way to the new file.
  if (exists && !S_ISREG(existing.st_mode) && *path != link_or_path) {
    path = link_or_path;
    exists = false;
  }
  const bool regular = exists && S_ISREG(existing.st_mode);
  // A folder in the target's place fails as a plain write would, before any temp file exists.
  if (exists && S_ISDIR(existing.st_mode)) return os_failure(EISDIR);
  if (regular) {
    mode = existing.st_mode & 07777;
    // A file this user may not write (made read-only, say) is refused as the plain write
    // would refuse it, though the folder would let a rename replace it.
    if (::faccessat(AT_FDCWD, path->c_str(), W_OK, AT_EACCESS) != 0) return last_os_failure();
  }

  auto file = create_unfinished(*path);
  // A link into a folder that is not there leads nowhere either.
  if (!file && file.error() == ENOENT && *path != link_or_path) {
    path = link_or_path;
    file = create_unfinished(*path);
  }
  if (!file) {
    // Never written in place: a write cut short there (a full disk) would leave half a file.
    if (regular)
      return std::unexpected(
          fmt::format(fmt::runtime(kNoNewFileBeside), os_error_text(file.error())));
    return os_failure(file.error());
  }
  if (int error = finish_unfinished(*file, *path, mode, write_in_chunks(file->fd.get(), bytes));
      error != 0)
    return os_failure(error);
  return {};
}

std::expected<void, std::string> file_copy(const fs::path& from, const fs::path& to, CopyMode mode,
                                           WhenPresent present) {
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return last_os_failure();
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return last_os_failure();
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  // A copy onto the source itself is refused rather than done.
  struct stat target {};
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == info.st_dev &&
      target.st_ino == info.st_ino) {
    return os_failure(EINVAL);
  }
  auto file = create_unfinished(to);
  if (!file) return os_failure(file.error());
  const mode_t copy_mode = mode == CopyMode::executable ? 0755 : info.st_mode & 07777;
  int error = copy_bytes(source.get(), file->fd.get());
  if (error = finish_unfinished(*file, to, copy_mode, error, present); error != 0)
    return os_failure(error);
  return {};
}

namespace {

// How many numbered names a free name is looked for among.
constexpr int kFreeNames = 1000;

// Calls `make` with `name`, then "<name>.1", "<name>.2"..., until one answers other than EEXIST:
// the name it made, or its error.
template <class Make>
std::expected<fs::path, std::string> at_free_name(const fs::path& name, Make make) {
  for (int number = 0; number < kFreeNames; ++number) {
    fs::path candidate = name;
    if (number > 0) candidate += fmt::format(".{}", number);
    int error = make(candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return os_failure(error);
  }
  return std::unexpected(fmt::format("every name from {} to {}.{} is taken", path_text(name),
                                     path_text(name.filename()), kFreeNames - 1));
}

}  // namespace

std::expected<fs::path, std::string> file_copy_to_free_name(const fs::path& from,
                                                            const fs::path& name) {
  struct stat info {};
  auto source = with_text(open_regular_file(from, info));
  if (!source) return std::unexpected(source.error());
  return at_free_name(name, [&](const fs::path& candidate) {
    // O_EXCL: nothing that stands there, a link least of all, is opened.
    Fd copy(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!copy.valid()) return errno;
    int error = copy_bytes(source->get(), copy.get());
    if (error == 0 && ::fsync(copy.get()) != 0) error = errno;
    if (int closed = copy.close(); error == 0) error = closed;
    if (error != 0) ::unlink(candidate.c_str());
    return error;
  });
}

std::expected<fs::path, std::string> file_move_to_free_name(const fs::path& from,
                                                            const fs::path& name) {
  return at_free_name(name, [&](const fs::path& candidate) {
    return rename_no_replace(from.c_str(), candidate.c_str());
  });
}

void set_write_step_hook(WriteStepHook hook) { write_step_hook = hook; }

std::expected<void, std::string> remove_unfinished_writes(const fs::path& folder) {
  auto entries = dir_list(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (!entry.metadata.is_regular || !is_unfinished_name(entry.path.filename().native())) continue;
    Fd fd(::open(entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    // A writer still at work holds the lock; one that was stopped, however, holds none.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Held now, it can no more be renamed into place; it goes only if it is still at its name.
    if (still_named(fd.get(), entry.path.c_str())) ::unlink(entry.path.c_str());
  }
  return {};
}

std::expected<void, std::string> file_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_os_failure();
  return {};
}

std::expected<void, std::string> file_delete(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return last_os_failure();
  return {};
}

std::expected<void, std::string> set_executable(const fs::path& path) {
  if (::chmod(path.c_str(), 0755) != 0) return last_os_failure();
  return {};
}

std::expected<std::optional<FolderLock>, std::string> FolderLock::try_take(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_os_failure();
  // The hold belongs to this opening of the folder, so a second one in this process is refused
  // as well as one in another process.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) return std::nullopt;
    return os_failure(error);
  }
  return FolderLock(std::move(fd));
}

std::string path_text(const fs::path& path) { return decode_lossy(path.native()); }

}  // namespace vorin::platform
