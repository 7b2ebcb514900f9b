#include "support/temp_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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
  fs::remove_all(path_, ignored);
}

namespace {

// Every folder from the root down to `folder` lets others pass.
bool everyone_passes(const fs::path& folder) {
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    struct stat info {};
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

}  // namespace vorin::test
