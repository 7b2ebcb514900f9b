#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fd_posix.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace vorin::platform {

// End of stream: bytes after the last '\n' come back once as a `line`; the call after that
// (and every later one) answers `end`. An empty stream answers `end` at once.

namespace {

constexpr std::size_t kLineBuffer = 8192;

}  // namespace

LineReader::LineReader(Pipe pipe) : pipe_(std::move(pipe)) {}

LineReader::~LineReader() = default;

ReadResult LineReader::read_line() { return read_line_until(std::nullopt); }

ReadResult LineReader::read_line(std::chrono::milliseconds timeout) {
  return read_line_until(std::chrono::steady_clock::now() + timeout);
}

std::optional<std::string_view> LineReader::buffered_line() {
  if (dropping_) {
    auto newline = pending_.find('\n', start_);
    if (newline == std::string::npos) {
      start_ = scanned_ = pending_.size();
      return std::nullopt;
    }
    start_ = scanned_ = newline + 1;
    dropping_ = false;
  }
  const std::string_view held(pending_);
  // A '\n' at most kMaxLineBytes after the start ends a line that may be handed out whole.
  const std::size_t limit = std::min(held.size(), start_ + kMaxLineBytes + 1);
  const std::size_t from = std::max(start_, scanned_);
  const void* found = from < limit ? std::memchr(held.data() + from, '\n', limit - from) : nullptr;
  const std::size_t begin = start_;
  if (found != nullptr) {
    auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - held.data());
    start_ = scanned_ = newline + 1;
    return held.substr(begin, newline - begin);
  }
  scanned_ = limit;
  if (held.size() - begin > kMaxLineBytes) {
    start_ = scanned_ = begin + kMaxLineBytes;
    dropping_ = true;
    return held.substr(begin, kMaxLineBytes);
  }
  if (eof_ && begin < held.size()) {
    start_ = scanned_ = held.size();
    return held.substr(begin);
  }
  return std::nullopt;
}

std::ptrdiff_t LineReader::fill(std::size_t limit) {
  // Consumed lines leave the buffer once per read, not once per line.
  pending_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  const std::size_t old_size = pending_.size();
  pending_.resize(old_size + limit);
  ssize_t count = detail::retry_on_eintr(
      [&] { return ::read(descriptor(), pending_.data() + old_size, limit); });
  const int error = errno;
  pending_.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
  if (count == 0) eof_ = true;
  if (count < 0) error_ = os_error_text(error);
  return count;
}

ReadResult LineReader::read_line_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  bool read_some = false;
  while (true) {
    if (auto line = buffered_line()) return {ReadStatus::line, std::string(*line), {}};
    if (eof_) return {ReadStatus::end, {}, {}};
    // poll() skips a negative descriptor; the read below reports it instead.
    const int fd = descriptor();
    if (deadline && fd >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      // A stream that keeps pouring bytes without a line end must not hold the caller past
      // its deadline.
      if (left.count() <= 0 && read_some) return {ReadStatus::timeout, {}, {}};
      pollfd watch{fd, POLLIN, 0};
      int ready =
          ::poll(&watch, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return {ReadStatus::error, {}, os_error_text(errno)};
      if (ready == 0) return {ReadStatus::timeout, {}, {}};
    }
    if (fill(kLineBuffer) < 0) return {ReadStatus::error, {}, error_};
    read_some = true;
  }
}

}  // namespace vorin::platform
