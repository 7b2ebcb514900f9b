#pragma once

#include <filesystem>

namespace vorin::test {

// A fresh folder under the system's temporary folder (or `base`), removed with everything in it
// when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The system's temporary folder or, when a user without rights cannot pass through it (a
// private TMPDIR), the nearest folder above it that every user can pass through: where a test
// that drops to such a user makes its folder.
std::filesystem::path temp_folder_every_user_reaches();

}  // namespace vorin::test
