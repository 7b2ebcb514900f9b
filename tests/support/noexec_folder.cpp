/*
 * Gives a test a folder on a noexec tmpfs. The constructor makes the folder under a fresh
 * TempFolder, then moves the thread into a mount namespace of its own, taking a user namespace too
 * when not root, and only then mounts. A failing namespace or mount step leaves its reason in
 * unavailable_ instead of throwing. The destructor detaches the mount only when mounted_ shows it
 * was made.
 */
#include "support/noexec_folder.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vorin::test {

namespace {

std::string failed(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Empty once the calling thread has a mount namespace of its own that shares no mount events
// with the one it left.
std::string enter_own_mounts() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
  } else {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    // An unprivileged process must deny setgroups before it may write gid_map; each map then makes
    // id 0 inside stand for the caller's single id outside, as "0 1000 1" does for uid 1000.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
        !write_text("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
      return "cannot map the user into its namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("mount(MS_PRIVATE)");
  return {};
}

}  // namespace

// path_ can be built from parent_ only because parent_ is declared first and so is constructed
// first.
NoexecFolder::NoexecFolder() : path_(parent_.path() / "noexec") {
  std::filesystem::create_directories(path_);
  unavailable_ = enter_own_mounts();
  if (!unavailable_.empty()) return;
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
              "size=64m,mode=0777") != 0) {
    unavailable_ = failed("mount(tmpfs, noexec)");
    return;
  }
  mounted_ = true;
}

NoexecFolder::~NoexecFolder() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace vorin::test
