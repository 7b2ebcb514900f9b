#pragma once

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace vorin::test {

// A tmpfs mounted noexec at a new folder, as a TMPDIR can be. The calling thread first moves
// into a mount namespace of its own, so only it and the processes it starts see the mount, and
// nothing stays mounted when the test ends, however it ends. Mounting needs root, or a process
// that has started no thread yet (it then takes a user namespace of its own).
class NoexecFolder {
 public:
  NoexecFolder();
  ~NoexecFolder();
  NoexecFolder(const NoexecFolder&) = delete;
  NoexecFolder& operator=(const NoexecFolder&) = delete;

  // Why the folder could not be made; empty when it stands.
  const std::string& unavailable() const { return unavailable_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  TempFolder parent_;
  std::filesystem::path path_;
  std::string unavailable_;
  bool mounted_ = false;
};

}  // namespace vorin::test
