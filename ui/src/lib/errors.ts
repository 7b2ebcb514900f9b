// Turns the native core's error texts (mostly Vietnamese) into the interface's own messages.

export type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * Pieces of the core's wording and the text key each stands for; the first match wins.
 * Each accented piece is followed by its twin without diacritics. Accented pieces are
 * NFC with the core's own spellings ("xoá", "huỷ"), as the test compares without normalising.
 */
export const ERROR_PATTERNS: ReadonlyArray<readonly [pattern: string, key: string]> = [
  ["yt-dlp chưa sẵn sàng", "errors.ytdlpNotReady"],
  ["yt-dlp chua san sang", "errors.ytdlpNotReady"],
  ["Không có item", "errors.queueEmpty"],
  ["Khong co item", "errors.queueEmpty"],
  ["Link này đã có", "errors.duplicateQueueItem"],
  ["Link nay da co", "errors.duplicateQueueItem"],
  ["Chỉ có thể xoá", "errors.cannotRemove"],
  ["Chi co the xoa", "errors.cannotRemove"],
  ["Không thể mở thư mục", "errors.cannotOpenFolder"],
  ["Khong the mo thu muc", "errors.cannotOpenFolder"],
  ["Không thể khởi động yt-dlp", "errors.cannotStartYtdlp"],
  ["Khong the khoi dong", "errors.cannotStartYtdlp"],
  ["Download đã bị huỷ", "errors.downloadCancelled"],
  ["Download da bi huy", "errors.downloadCancelled"],
  ["yt-dlp kết thúc với mã lỗi", "errors.ytdlpExitCode"],
  ["yt-dlp ket thuc", "errors.ytdlpExitCode"],
  ["Không tìm thấy file", "errors.fileNotFound"],
  ["Khong tim thay file", "errors.fileNotFound"],
  ["Video này là private", "errors.videoPrivate"],
  ["Video nay la private", "errors.videoPrivate"],
  ["Video không khả dụng", "errors.videoUnavailable"],
  ["Video khong kha dung", "errors.videoUnavailable"],
  ["Link không hợp lệ", "errors.invalidUrl"],
  ["Link khong hop le", "errors.invalidUrl"],
  ["Video yêu cầu xác minh tuổi", "errors.ageRestricted"],
  ["Video yeu cau", "errors.ageRestricted"],
  ["Không thể lấy thông tin video", "errors.cannotFetchInfo"],
  ["Khong the lay thong tin", "errors.cannotFetchInfo"],
  ["Không thể gọi GitHub API", "errors.githubApi"],
  ["Khong the goi GitHub", "errors.githubApi"],
  ["Cập nhật thất bại", "errors.updateFailed"],
  ["Cap nhat that bai", "errors.updateFailed"],
];

const UNKNOWN_ERROR = "Lỗi không xác định";

/** The text of a failed request's error value. */
export function errorText(error: unknown): string {
  if (error === null || error === undefined) return UNKNOWN_ERROR;
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The interface's own message for an error whose wording it knows; null for any other. */
export function mapKnownError(error: unknown, t: Translate): string | null {
  const detail = errorText(error);
  const haystack = detail.toLowerCase();
  for (const [pattern, key] of ERROR_PATTERNS) {
    if (haystack.includes(pattern.toLowerCase())) return t(key, { detail });
  }
  return null;
}

export function mapErrorMessage(error: unknown, t: Translate): string {
  return mapKnownError(error, t) ?? t("errors.unknown", { detail: errorText(error) });
}
