/*
 * Gives tests throwaway places and conditions: folders that vanish with their owner, and a
 * temporary folder that a user without rights can still reach. It also runs work in a forked child
 * whose text answer comes back through a pipe, which is how as_unprivileged drops root without the
 * test process losing it. Last, a sized tmpfs can be filled to its last byte and freed again.
 */
#include "support/temp_folder.hpp"

#include <fmt/format.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <system_error>

namespace vorin::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const fs::path& base) {
  std::random_device random;
  path_ = base / fmt::format("vorin-test-{}-{:x}", ::getpid(), random());
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ignored);
}

namespace {

// Every folder from the root down to `folder` lets others pass.
bool everyone_passes(const fs::path& folder) {
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    struct stat info {};
    // Each prefix is checked in turn, so /tmp/a tests /, /tmp and /tmp/a; S_IXOTH is the search
    // bit for others.
    if (::stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !(info.st_mode & S_IXOTH))
      return false;
  }
  return true;
}

}  // namespace

fs::path temp_folder_every_user_reaches() {
  fs::path folder = fs::weakly_canonical(fs::temp_directory_path());
  while (!everyone_passes(folder) && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

std::string answer_of_child(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string answer = work();
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  // The parent has already closed its write end, so read returns 0 once the child exits; otherwise
  // the loop would never end.
  for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(count));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return answer;
}

std::expected<void, std::string> as_unprivileged(
    const std::function<std::expected<void, std::string>()>& write) {
  if (::geteuid() != 0) return write();
  constexpr uid_t kNobody = 65534;
  // Groups and gid go before the uid: once the uid is no longer root, changing them is refused.
  std::string answer = answer_of_child([&]() -> std::string {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      return "cannot give up root";
    auto written = write();
    return written ? "ok" : written.error();
  });
  // Any other answer, including an empty one from a child that died before writing, becomes the
  // error.
  if (answer == "ok") return {};
  return std::unexpected(answer);
}

SmallDisk::SmallDisk(fs::path at, const std::string& size) : at_(std::move(at)) {
  fs::create_directories(at_);
  mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(const std::string& size) {
  return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
}

void SmallDisk::fill() {
  std::ofstream filler(at_ / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  // Stops at the first write the stream reports as failed, which a full tmpfs brings about.
  while (filler.write(block.data(), block.size())) {
  }
}

void SmallDisk::unfill() { fs::remove(at_ / "filler"); }

}  // namespace vorin::test
