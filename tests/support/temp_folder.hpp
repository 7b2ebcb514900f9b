#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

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

// Runs `work` in a child process and answers the text it answered.
std::string answer_of_child(const std::function<std::string()>& work);

// Runs `write` as a user without special rights: in a child that gives up root when the tests
// run as root, since root may write any file.
std::expected<void, std::string> as_unprivileged(
    const std::function<std::expected<void, std::string>()>& write);

// A file system of its own, of a given size, so that a test can meet a full disk. Mounting
// needs the right to (root, as the tests run here).
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path at, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  bool resize(const std::string& size);
  // Writes a file that takes every free byte.
  void fill();
  void unfill();

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace vorin::test
