#pragma once

#include <string_view>

// Every text the core shows to the user in its own words, in one place: the page recognises many
// of them by pieces of their wording (ui/src/lib/errors.ts), and ui/tests/userTexts.test.ts reads
// this file to keep the two sides in step, so each text stays one literal on one declaration.
// Texts with "{}" are format strings, checked against their arguments when compiled.

namespace vorin {

// Commands that need yt-dlp while it is not ready.
inline constexpr std::string_view kYtdlpNotReady = "yt-dlp chưa sẵn sàng.";
inline constexpr std::string_view kYtdlpNotReadyCheckTools =
    "yt-dlp chưa sẵn sàng. Kiểm tra lại cài đặt tools.";

// The application's own commands.
inline constexpr std::string_view kCoreRunning = "Lõi ứng dụng đang chạy bình thường.";
inline constexpr std::string_view kCannotOpenLogsFolder = "Không thể mở thư mục nhật ký: {}";

// The queue.
inline constexpr std::string_view kLinkAlreadyQueued =
    "Link này đã có trong vùng chờ hoặc đã tải trong phiên này.";
inline constexpr std::string_view kCanOnlyRemoveFinished =
    "Chỉ có thể xoá item đang chờ, đã xong, hoặc đã lỗi.";
inline constexpr std::string_view kQueueEmpty = "Không có item nào trong vùng chờ.";
inline constexpr std::string_view kCannotOpenFolder = "Không thể mở thư mục: {}";
inline constexpr std::string_view kItemCanceled = "Đã hủy.";

// Analysing a link.
inline constexpr std::string_view kVideoPrivate = "Video này là private hoặc bị giới hạn truy cập.";
inline constexpr std::string_view kVideoUnavailable =
    "Video không khả dụng (đã bị xoá hoặc bị chặn khu vực).";
inline constexpr std::string_view kInvalidLink = "Link không hợp lệ. Vui lòng kiểm tra lại URL.";
inline constexpr std::string_view kAgeRestricted =
    "Video yêu cầu xác minh tuổi, không hỗ trợ hiện tại.";
inline constexpr std::string_view kCannotFetchVideoInfo = "Không thể lấy thông tin video: {}";

// A download.
inline constexpr std::string_view kCannotStartYtdlp = "Không thể khởi động yt-dlp: {}";
inline constexpr std::string_view kDownloadCancelled = "Download đã bị huỷ.";
inline constexpr std::string_view kYtdlpExitCode = "yt-dlp kết thúc với mã lỗi.";
inline constexpr std::string_view kDownloadedFileNotFound = "Không tìm thấy file đã tải.";
inline constexpr std::string_view kCannotCheckDownloadedFile = "Không thể kiểm tra file đã tải: {}";
inline constexpr std::string_view kDownloadedFileIncomplete = "File đã tải không đầy đủ.";
inline constexpr std::string_view kFileExistsSkipped = "File đã tồn tại, bỏ qua.";

// The newest yt-dlp release on GitHub.
inline constexpr std::string_view kCannotCallGithubApi = "Không thể gọi GitHub API: {}";
inline constexpr std::string_view kGithubApiError = "GitHub API lỗi: {}";
inline constexpr std::string_view kCannotParseGithubResponse =
    "Không thể parse GitHub response: {}";

// Updating yt-dlp.
inline constexpr std::string_view kYtdlpUpdateRunning =
    "Một lần cập nhật yt-dlp khác đang chạy; hãy thử lại khi nó xong.";
inline constexpr std::string_view kAssetNotInRelease = "Không tìm thấy asset {} trong release.";
inline constexpr std::string_view kCannotReadReleaseVersion =
    "Không thể đọc phiên bản của release: {}";
inline constexpr std::string_view kYtdlpAlreadyNewest = "yt-dlp đã là bản mới nhất: {}";
inline constexpr std::string_view kCannotDownloadYtdlp = "Không thể tải yt-dlp: {}";
inline constexpr std::string_view kDownloadFailed = "Tải thất bại: {}";
inline constexpr std::string_view kResponseReadError = "Lỗi đọc response: {}";
inline constexpr std::string_view kDownloadTooLarge = "File tải về quá lớn: {}";
inline constexpr std::string_view kCannotVerifyYtdlp = "Không thể xác minh yt-dlp: {}";
inline constexpr std::string_view kCannotCreateTempFile = "Không thể tạo file tạm: {}";
inline constexpr std::string_view kCannotWriteTempFile = "Không thể ghi file tạm: {}";
inline constexpr std::string_view kCannotRunNewFile = "Không thể chạy file mới: {}";
inline constexpr std::string_view kDownloadedFileInvalid = "File tải về không hợp lệ: {}";
inline constexpr std::string_view kCannotInstall = "Không thể cài đặt: {}";
inline constexpr std::string_view kTempFileMissing = "File tạm không tồn tại.";
inline constexpr std::string_view kBackupIsFolder = "Đường dẫn backup là một thư mục: {}";
inline constexpr std::string_view kCannotBackUpOld = "Không thể backup bản cũ: {}";
inline constexpr std::string_view kCannotInstallNew = "Không thể cài bản mới: {}";
inline constexpr std::string_view kCannotRestoreOld = "Không thể khôi phục bản cũ: {}";
inline constexpr std::string_view kCannotWriteToolsJson = "Không thể ghi tools.json: {}";

// Updating the application itself.
inline constexpr std::string_view kAppUpdateNotConfigured = "Cập nhật ứng dụng chưa được cấu hình.";
inline constexpr std::string_view kAppUpToDate = "Ứng dụng đã là bản mới nhất.";
inline constexpr std::string_view kCannotSetUpAppUpdate =
    "Không thể khởi tạo cập nhật ứng dụng: {}";
inline constexpr std::string_view kCannotCheckAppUpdate =
    "Không thể kiểm tra cập nhật ứng dụng: {}";
inline constexpr std::string_view kCannotInstallAppUpdate =
    "Không thể cài đặt bản cập nhật ứng dụng: {}";

}  // namespace vorin
