/*
 * Fetches the latest release, picks out this architecture's yt-dlp asset and the SHA2-256SUMS
 * list, downloads the program into memory, and checks its SHA-256 against the list before anything
 * is written. Only a verified download is written to the destination and made executable. Each
 * failure returns a text of its own, and a failed check also deletes the destination.
 * current_ytdlp_version asks the installed program itself by running it with "--version" under a
 * time limit.
 */
#include "services/ytdlp_update.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/http_client.hpp"
#include "services/sodium.hpp"
#include "services/tool_bootstrap.hpp"
#include "services/ytdlp_replacement.hpp"

namespace vorin {

namespace fs = std::filesystem;

namespace {

using Kind = HttpFailure::Kind;

// Gives every verify_download failure a single user-facing prefix, so checksum problems are
// reported alike.
std::string verification_error(std::string_view what) {
  return fmt::format("Không thể xác minh yt-dlp: {}", what);
}

// Accepts either case because listed_checksum lowercases afterwards; an empty text passes, but the
// only caller passes exactly 64 characters.
bool is_hex(std::string_view text) {
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// libsodium must be started before hashing. The 32-byte digest becomes 64 hex characters, plus the
// terminator that sodium_bin2hex writes, which is why the buffer holds 65.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
  if (auto started = start_sodium(); !started) return std::unexpected(started.error());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

// The downloaded program against the release's checksum list, before it touches the disk.
std::expected<void, std::string> verify_download(const YtdlpDownload& download,
                                                 std::string_view bytes,
                                                 const std::string& ca_file) {
  // A release without a checksum list is refused rather than installed unchecked.
  if (!download.checksums_url)
    return std::unexpected(fmt::format("the release has no {} asset", kChecksumsAssetName));
  // The list is fetched with the same User-Agent and CA file as the program itself.
  auto sums = http_get(
      {*download.checksums_url, {{"User-Agent", std::string(kUpdaterUserAgent)}}, ca_file, {}});
  if (!sums) return std::unexpected(sums.error().description());
  auto expected = listed_checksum(sums->body, kYtdlpAssetName);
  if (!expected) return std::unexpected(expected.error());
  auto actual = sha256_hex(bytes);
  if (!actual) return std::unexpected(actual.error());
  // Both sides are lower-case hex (sodium_bin2hex writes lower case, and listed_checksum
  // lowercases), so a plain string comparison is enough.
  if (*actual != *expected)
    return std::unexpected(
        fmt::format("the SHA-256 of {} does not match {}", kYtdlpAssetName, kChecksumsAssetName));
  return {};
}

// Creation and writing fail with texts of their own, so the file is opened and written in two
// steps rather than with file_write_all.
std::expected<void, std::string> write_temp_file(const fs::path& path, std::string_view bytes) {
  auto file = platform::OutputFile::create(path);
  if (!file) return std::unexpected(fmt::format("Không thể tạo file tạm: {}", file.error()));
  auto written = file->write(bytes);
  // close runs only after a successful write, and its failure is reported too, so a data loss at
  // close is not taken for success.
  if (written) written = file->close();
  if (!written) return std::unexpected(fmt::format("Không thể ghi file tạm: {}", written.error()));
  return {};
}

}  // namespace

// On a nonzero exit the error is the trimmed stderr; on success the trimmed stdout, so a version
// line ending in a newline comes back without it.
std::expected<std::string, std::string> current_ytdlp_version(std::string_view tools_dir,
                                                              std::chrono::milliseconds limit) {
  auto output = platform::run_process_output(ytdlp_path(tools_dir), {"--version"}, limit);
  if (!output) return std::unexpected(fmt::format("yt-dlp launch error: {}", output.error()));
  if (output->exit_code != 0)
    return std::unexpected(platform::trim_text(platform::decode_lossy(output->stderr_bytes)));
  return platform::trim_text(platform::decode_lossy(output->stdout_bytes));
}

// The first asset with each name wins. A missing checksum list is not an error here;
// verify_download refuses it later.
std::expected<YtdlpDownload, std::string> find_ytdlp_download_url(const GitHubApi& api) {
  auto release = fetch_latest_release(api);
  if (!release) return std::unexpected(release.error());
  YtdlpDownload download;
  bool found = false;
  for (const auto& asset : release->assets) {
    if (!found && asset.name == kYtdlpAssetName) {
      download.url = asset.browser_download_url;
      found = true;
    }
    if (!download.checksums_url && asset.name == kChecksumsAssetName)
      download.checksums_url = asset.browser_download_url;
  }
  if (!found)
    return std::unexpected(fmt::format("Không tìm thấy asset {} trong release.", kYtdlpAssetName));
  return download;
}

std::expected<void, std::string> download_to_file(const YtdlpDownload& download,
                                                  const fs::path& destination,
                                                  const std::string& ca_file) {
  // Status errors, body-read errors and all other failure kinds each get their own message prefix.
  auto response =
      http_get({download.url, {{"User-Agent", std::string(kUpdaterUserAgent)}}, ca_file, {}});
  if (!response) {
    const HttpFailure& failure = response.error();
    switch (failure.kind) {
      case Kind::status:
        return std::unexpected(fmt::format("Tải thất bại: {}", failure.description()));
      case Kind::body:
        return std::unexpected(fmt::format("Lỗi đọc response: {}", failure.description()));
      default:
        return std::unexpected(fmt::format("Không thể tải yt-dlp: {}", failure.description()));
    }
  }

  // The check runs on the bytes in memory, before the write, so a file that fails it never reaches
  // the disk.
  if (auto verified = verify_download(download, response->body, ca_file); !verified) {
    // Nothing unverified may stay behind under the name that is probed next.
    (void)platform::file_delete(destination);
    return std::unexpected(verification_error(verified.error()));
  }

  // A failure to write passes write_temp_file's own text through unchanged.
  if (auto written = write_temp_file(destination, response->body); !written) return written;
  // A new file has no execute bit, and the probe runs it.
  if (auto executable = platform::set_executable(destination); !executable)
    return std::unexpected(fmt::format("Không thể ghi file tạm: {}", executable.error()));
  return {};
}

// For a line of 64 hex digits, then space-space or space-asterisk, then "yt-dlp_linux", the name
// is everything from position 66 on and is compared exactly. Shorter or malformed lines are
// skipped, the first matching line wins, and its hex comes back in lower case.
std::expected<std::string, std::string> listed_checksum(std::string_view sums,
                                                        std::string_view file_name) {
  constexpr std::size_t kHexLength = crypto_hash_sha256_BYTES * 2;
  for (std::string_view line : platform::split_lines(sums)) {
    // "<hex>  <name>" as sha256sum writes it, "<hex> *<name>" in its binary mode.
    if (line.size() < kHexLength + 2 || line[kHexLength] != ' ') continue;
    std::string_view hex = line.substr(0, kHexLength);
    std::string_view name = line.substr(kHexLength + 2);
    char mode = line[kHexLength + 1];
    if ((mode != ' ' && mode != '*') || !is_hex(hex)) continue;
    if (name == file_name) return platform::ascii_lowercase(hex);
  }
  return std::unexpected(
      fmt::format("{} lists no checksum for {}", kChecksumsAssetName, file_name));
}

}  // namespace vorin
