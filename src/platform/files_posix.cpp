#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vorin::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;

std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}
std::unexpected<std::string> last_os_failure() { return os_failure(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, answering the errno of close (0 when fine).
  int close() {
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::chrono::system_clock::time_point time_of(std::int64_t seconds, std::int64_t nanoseconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

FileMetadata metadata_of(const struct stat& info) {
  FileMetadata metadata;
  metadata.is_directory = S_ISDIR(info.st_mode);
  metadata.is_symlink = S_ISLNK(info.st_mode);
  metadata.modified = time_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  return metadata;
}

// Answers the errno of the first failed write, 0 when all bytes went out.
int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int read_fully(int fd, std::string& into) {
  while (true) {
    std::size_t old_size = into.size();
    into.resize(old_size + kChunk);
    ssize_t count = ::read(fd, into.data() + old_size, kChunk);
    int error = errno;
    into.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count == 0) return 0;
    if (count < 0 && error != EINTR) return error;
  }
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

std::optional<std::chrono::system_clock::time_point> file_birth_time(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 ||
      (info.stx_mask & STATX_BTIME) == 0)
    return std::nullopt;
  return time_of(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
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

std::expected<std::string, std::string> file_read_bytes(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_os_failure();
  std::string bytes;
  if (int error = read_fully(fd.get(), bytes); error != 0) return os_failure(error);
  return bytes;
}

std::expected<std::string, std::string> file_read_text(const fs::path& path) {
  auto bytes = file_read_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_os_failure();
  return OutputFile(fd);
}

std::expected<OutputFile, std::string> OutputFile::append(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return last_os_failure();
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  if (descriptor_ < 0) return os_failure(EBADF);
  if (int error = write_fully(descriptor_, bytes); error != 0) return os_failure(error);
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (descriptor_ < 0) return {};
  int result = ::close(std::exchange(descriptor_, -1));
  if (result != 0) return last_os_failure();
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

std::expected<void, std::string> file_replace_atomic(const fs::path& link_or_path,
                                                     std::string_view bytes) {
  // A link is written through, as a plain write would, by replacing the file it names.
  fs::path path = link_or_path;
  if (char* resolved = ::realpath(link_or_path.c_str(), nullptr)) {
    path = resolved;
    ::free(resolved);
  }
  // A folder in the target's place fails as a plain write would, before any temp file exists.
  mode_t mode = 0666 & ~creation_mask();
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return os_failure(EISDIR);
    if (S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  }

  fs::path folder = folder_of(path);
  std::string temp = (folder / ("." + path.filename().native() + ".tmp-XXXXXX")).native();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return last_os_failure();

  int error = write_fully(fd.get(), bytes);
  if (error == 0 && ::fchmod(fd.get(), mode) != 0) error = errno;
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (int closed = fd.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return os_failure(error);
  }
  // The rename itself must reach the disk too; the new content is in place already, so a
  // failure here is not reported.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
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

std::expected<void, std::string> file_copy(const fs::path& from, const fs::path& to) {
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return last_os_failure();
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return last_os_failure();
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  // Truncating the destination when it is the source itself would wipe the data.
  struct stat target {};
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == info.st_dev &&
      target.st_ino == info.st_ino) {
    return os_failure(EINVAL);
  }
  mode_t mode = info.st_mode & 07777;
  Fd destination(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!destination.valid()) return last_os_failure();
  std::string buffer(kChunk, '\0');
  while (true) {
    ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return last_os_failure();
    if (count == 0) break;
    int error = write_fully(destination.get(),
                            std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (error != 0) return os_failure(error);
  }
  // An existing destination keeps its old mode through O_CREAT; the copy takes the source's.
  if (::fchmod(destination.get(), mode) != 0) return last_os_failure();
  if (int error = destination.close(); error != 0) return os_failure(error);
  return {};
}

std::expected<void, std::string> set_executable(const fs::path& path) {
  if (::chmod(path.c_str(), 0755) != 0) return last_os_failure();
  return {};
}

std::string path_text(const fs::path& path) { return decode_lossy(path.native()); }

}  // namespace vorin::platform
