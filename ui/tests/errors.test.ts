import { describe, expect, it } from "vitest";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";
import { ERROR_PATTERNS, mapErrorMessage } from "../src/lib/errors";

const tEn = i18n.getFixedT("en");
const tVi = i18n.getFixedT("vi");

describe("ERROR_PATTERNS", () => {
  it("holds 32 rows, two per key, accented first, all NFC", () => {
    expect(ERROR_PATTERNS).toHaveLength(32);
    for (let i = 0; i < 32; i += 2) {
      expect(ERROR_PATTERNS[i][1]).toBe(ERROR_PATTERNS[i + 1][1]);
      expect(ERROR_PATTERNS[i][0].normalize("NFC")).toBe(ERROR_PATTERNS[i][0]);
      // The second row of each pair is plain ASCII.
      expect(ERROR_PATTERNS[i + 1][0]).toMatch(/^[\x20-\x7e]+$/);
    }
    const keys = [...new Set(ERROR_PATTERNS.map(([, key]) => key))];
    expect(keys.map((k) => k.replace("errors.", ""))).toEqual(Object.keys(en.errors).filter((k) => k !== "unknown"));
  });

  it.each(ERROR_PATTERNS.map(([pattern, key], i) => [i + 1, pattern, key]))(
    "row %i (%s) maps a message containing it to %s",
    (_row, pattern, key) => {
      const [group, name] = (key as string).split(".");
      const expected = (en as unknown as Record<string, Record<string, string>>)[group][name];
      expect(mapErrorMessage(`prefix ${pattern} suffix`, tEn)).toBe(expected);
    },
  );
});

describe("mapErrorMessage", () => {
  it.each([
    ["yt-dlp chưa sẵn sàng. Kiểm tra lại cài đặt tools.", en.errors.ytdlpNotReady],
    ["yt-dlp chưa sẵn sàng.", en.errors.ytdlpNotReady],
    ["Không có item nào trong vùng chờ.", en.errors.queueEmpty],
    ["Link này đã có trong vùng chờ hoặc đã tải trong phiên này.", en.errors.duplicateQueueItem],
    ["LINK NÀY ĐÃ CÓ TRONG VÙNG CHỜ HOẶC ĐÃ TẢI TRONG PHIÊN NÀY.", en.errors.duplicateQueueItem],
    ["Link nay da co trong vung cho", en.errors.duplicateQueueItem],
    ["Chỉ có thể xoá item đang chờ, đã xong, hoặc đã lỗi.", en.errors.cannotRemove],
    ["Không thể mở thư mục nhật ký: permission denied", en.errors.cannotOpenFolder],
    ["Không thể mở thư mục: No such file or directory (os error 2)", en.errors.cannotOpenFolder],
    ["Không thể khởi động yt-dlp: x", en.errors.cannotStartYtdlp],
    ["Download đã bị huỷ.", en.errors.downloadCancelled],
    ["yt-dlp kết thúc với mã lỗi.", en.errors.ytdlpExitCode],
    ["Không tìm thấy file đã tải.", en.errors.fileNotFound],
    ["Video này là private hoặc bị giới hạn truy cập.", en.errors.videoPrivate],
    ["Video không khả dụng (đã bị xoá hoặc bị chặn khu vực).", en.errors.videoUnavailable],
    ["Link không hợp lệ. Vui lòng kiểm tra lại URL.", en.errors.invalidUrl],
    ["Video yêu cầu xác minh tuổi, không hỗ trợ hiện tại.", en.errors.ageRestricted],
    ["Không thể lấy thông tin video: ERROR: [youtube] boom", en.errors.cannotFetchInfo],
    ["Không thể gọi GitHub API: timeout", en.errors.githubApi],
  ])("maps the host message %j", (message, expected) => {
    expect(mapErrorMessage(message, tEn)).toBe(expected);
  });

  it("gives the Vietnamese text in Vietnamese", () => {
    expect(mapErrorMessage("Link này đã có trong vùng chờ hoặc đã tải trong phiên này.", tVi)).toBe(
      vi.errors.duplicateQueueItem,
    );
  });

  it("takes the earlier row when two patterns match", () => {
    expect(mapErrorMessage("Link không hợp lệ; yt-dlp chưa sẵn sàng", tEn)).toBe(en.errors.ytdlpNotReady);
  });

  it.each([
    ["Lock error: poisoned", "en", "Error: Lock error: poisoned"],
    ["URL is empty", "en", "Error: URL is empty"],
    ["URL is empty", "vi", "Lỗi: URL is empty"],
    [null, "en", "Error: Lỗi không xác định"],
    [undefined, "vi", "Lỗi: Lỗi không xác định"],
    ["", "en", "Error: "],
    [42, "en", "Error: 42"],
    [new Error("Lock error: x"), "en", "Error: Lock error: x"],
  ])("shows an unmatched error %j whole (%s)", (error, lng, expected) => {
    expect(mapErrorMessage(error, lng === "en" ? tEn : tVi)).toBe(expected);
  });

  it("keeps the letter case of an unmatched message", () => {
    expect(mapErrorMessage("MiXeD Case", tEn)).toBe("Error: MiXeD Case");
  });
});
