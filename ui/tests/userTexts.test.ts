import { describe, expect, it } from "vitest";
import { ERROR_PATTERNS, mapKnownError } from "../src/lib/errors";
import { CORE_TEXTS } from "./coreTexts";

// The page's error mapping beside the core's texts in src/model/user_texts.hpp: a pattern that no
// core text reaches maps nothing, and a core text that no pattern reaches shows as a raw
// "Error: ..." in English.

// Core texts the page shows as they are: answers that are not errors, texts that reach the page
// only as a queue item's message or an update's message, and failures of the updates, which the
// settings panel shows inside its own "update failed" message.
const SHOWN_AS_IS = [
  "kCoreRunning",
  "kItemCanceled",
  "kCannotCheckDownloadedFile",
  "kDownloadedFileIncomplete",
  "kFileExistsSkipped",
  "kGithubApiError",
  "kCannotParseGithubResponse",
  "kYtdlpUpdateRunning",
  "kAssetNotInRelease",
  "kCannotReadReleaseVersion",
  "kYtdlpAlreadyNewest",
  "kCannotDownloadYtdlp",
  "kDownloadFailed",
  "kResponseReadError",
  "kDownloadTooLarge",
  "kCannotVerifyYtdlp",
  "kCannotCreateTempFile",
  "kCannotWriteTempFile",
  "kCannotRunNewFile",
  "kDownloadedFileInvalid",
  "kCannotInstall",
  "kTempFileMissing",
  "kBackupIsFolder",
  "kCannotBackUpOld",
  "kCannotInstallNew",
  "kCannotRestoreOld",
  "kCannotWriteToolsJson",
  "kAppUpdateNotConfigured",
  "kAppUpToDate",
  "kCannotSetUpAppUpdate",
  "kCannotCheckAppUpdate",
  "kCannotInstallAppUpdate",
];

// Keys whose pattern stands for the page's own wording ("Cập nhật thất bại: ..."), not the core's.
const PAGE_ONLY_KEYS = ["errors.updateFailed"];

// The key each text maps to, or null: the page's own lookup, first match wins.
const keyOf = (text: string) => mapKnownError(text, (key) => key);

const coreTexts = Object.entries(CORE_TEXTS);
const accentedRows = ERROR_PATTERNS.filter((_row, i) => i % 2 === 0);

/** The words without their diacritics, as the page's plain twin of a pattern writes them. */
const plain = (text: string) =>
  text.normalize("NFD").replace(/\p{M}/gu, "").replace(/đ/g, "d").replace(/Đ/g, "D");

describe("the core's texts and the page's error mapping", () => {
  it("give every key of the mapping a core text that maps to it", () => {
    const reached = new Set(coreTexts.map(([, text]) => keyOf(text)));
    const unreached = accentedRows.map(([, key]) => key).filter((key) => !reached.has(key));
    expect(unreached).toEqual(PAGE_ONLY_KEYS);
  });

  it("reach every accented pattern from a core text that contains it", () => {
    const unmatched = accentedRows
      .filter(([, key]) => !PAGE_ONLY_KEYS.includes(key))
      .filter(([pattern]) => !coreTexts.some(([, text]) => text.toLowerCase().includes(pattern.toLowerCase())))
      .map(([pattern]) => pattern);
    expect(unmatched).toEqual([]);
  });

  it("write each plain pattern as a piece of its accented twin without diacritics", () => {
    for (let i = 0; i < ERROR_PATTERNS.length; i += 2) {
      const [accented] = ERROR_PATTERNS[i];
      const [unaccented] = ERROR_PATTERNS[i + 1];
      expect(plain(accented)).toContain(unaccented);
    }
  });

  it("map every core text except those listed as shown as they are", () => {
    const unknown = SHOWN_AS_IS.filter((name) => !(name in CORE_TEXTS));
    const unmapped = coreTexts.filter(([name, text]) => !SHOWN_AS_IS.includes(name) && keyOf(text) === null);
    const listedButMapped = coreTexts.filter(([name, text]) => SHOWN_AS_IS.includes(name) && keyOf(text) !== null);
    expect({ unknown, unmapped, listedButMapped }).toEqual({ unknown: [], unmapped: [], listedButMapped: [] });
  });
});
