#pragma once

// Internal to src/platform: the one owner of an open descriptor, held by the descriptor-backed
// types of the public headers (Pipe, OutputFile, FolderLock, WakeFlag, ChildMonitor).

namespace vorin::platform::detail {

// Closes its descriptor when it goes; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over, leaving none.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (its error unread) and holds `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now, answering the errno of close (0 when fine, or when none was held).
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace vorin::platform::detail
