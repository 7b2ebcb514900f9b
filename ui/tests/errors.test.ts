import { describe, expect, it } from "vitest";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";
import { ERROR_PATTERNS, mapErrorMessage } from "../src/lib/errors";
import { coreText } from "./coreTexts";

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
    [coreText("kYtdlpNotReadyCheckTools"), en.errors.ytdlpNotReady],
    [coreText("kYtdlpNotReady"), en.errors.ytdlpNotReady],
    [coreText("kQueueEmpty"), en.errors.queueEmpty],
    [coreText("kLinkAlreadyQueued"), en.errors.duplicateQueueItem],
    [coreText("kLinkAlreadyQueued").toUpperCase(), en.errors.duplicateQueueItem],
    ["Link nay da co trong vung cho", en.errors.duplicateQueueItem],
    [coreText("kCanOnlyRemoveFinished"), en.errors.cannotRemove],
    [coreText("kCannotOpenLogsFolder", "permission denied"), en.errors.cannotOpenFolder],
    [coreText("kCannotOpenFolder", "No such file or directory (os error 2)"), en.errors.cannotOpenFolder],
    [coreText("kCannotStartYtdlp", "x"), en.errors.cannotStartYtdlp],
    [coreText("kDownloadCancelled"), en.errors.downloadCancelled],
    [coreText("kYtdlpExitCode"), en.errors.ytdlpExitCode],
    [coreText("kDownloadedFileNotFound"), en.errors.fileNotFound],
    [coreText("kVideoPrivate"), en.errors.videoPrivate],
    [coreText("kVideoUnavailable"), en.errors.videoUnavailable],
    [coreText("kInvalidLink"), en.errors.invalidUrl],
    [coreText("kAgeRestricted"), en.errors.ageRestricted],
    [coreText("kCannotFetchVideoInfo", "ERROR: [youtube] boom"), en.errors.cannotFetchInfo],
    [coreText("kCannotCallGithubApi", "timeout"), en.errors.githubApi],
  ])("maps the host message %j", (message, expected) => {
    expect(mapErrorMessage(message, tEn)).toBe(expected);
  });

  it("gives the Vietnamese text in Vietnamese", () => {
    expect(mapErrorMessage(coreText("kLinkAlreadyQueued"), tVi)).toBe(vi.errors.duplicateQueueItem);
  });

  it("takes the earlier row when two patterns match", () => {
    const both = `${coreText("kInvalidLink")} ${coreText("kYtdlpNotReady")}`;
    expect(mapErrorMessage(both, tEn)).toBe(en.errors.ytdlpNotReady);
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
