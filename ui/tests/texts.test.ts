import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";

type Table = Record<string, Record<string, string>>;

function flatten(table: Table): [string, string][] {
  return Object.entries(table).flatMap(([group, texts]) =>
    Object.entries(texts).map(([key, text]) => [`${group}.${key}`, text] as [string, string]),
  );
}

const enTexts = flatten(en);
const viTexts = flatten(vi);
const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  it("hold the same 118 keys in the same groups and order", () => {
    expect(Object.keys(en)).toEqual([
      "nav", "home", "status", "quality", "format", "settings", "about", "update", "appUpdate", "error", "errors",
      "edit",
    ]);
    expect(Object.values(en).map((g) => Object.keys(g).length)).toEqual([2, 31, 7, 4, 3, 17, 5, 17, 10, 1, 17, 4]);
    expect(enTexts).toHaveLength(118);
    expect(viTexts.map(([k]) => k)).toEqual(enTexts.map(([k]) => k));
  });

  it("use the same placeholders in both languages, and only where expected", () => {
    const withPlaceholders = Object.fromEntries(
      enTexts.filter(([, text]) => placeholders(text).length > 0).map(([key, text]) => [key, placeholders(text)]),
    );
    expect(withPlaceholders).toEqual({
      "about.version": ["version"],
      "update.appInstalled": ["version"],
      "update.currentVersion": ["version"],
      "appUpdate.installed": ["version"],
      "update.toolCheckFailed": ["error"],
      "update.appCheckFailed": ["error"],
      "update.failed": ["error"],
      "appUpdate.failed": ["error"],
      "appUpdate.available": ["current", "latest"],
      "errors.unknown": ["detail"],
    });
    for (const [key, text] of viTexts) {
      expect(placeholders(text), key).toEqual(placeholders(Object.fromEntries(enTexts)[key]));
    }
  });

  it("are stored in composed Unicode form", () => {
    for (const [key, text] of [...enTexts, ...viTexts]) expect(text.normalize("NFC"), key).toBe(text);
  });

  it("keep each tone-mark placement where it is written", () => {
    expect(vi.home.cancelDownload).toBe("Hủy tải");
    expect(vi.status.canceled).toBe("Đã hủy");
    expect(vi.errors.downloadCancelled).toBe("Đã huỷ tải.");
    expect(vi.home.removeFromQueue).toBe("Xóa khỏi vùng chờ");
    expect(vi.home.clear).toBe("Xóa");
    expect(vi.errors.cannotRemove).toBe("Chỉ có thể xoá item đang chờ / đã xong / đã lỗi.");
    expect(vi.errors.videoUnavailable).toBe("Video không khả dụng (đã xoá hoặc bị chặn khu vực).");
  });

  it("end both prefixes with a blank", () => {
    for (const table of [en, vi]) {
      expect(table.settings.saveError).toMatch(/: $/);
      expect(table.settings.loadErrorPrefix).toMatch(/: $/);
    }
  });

  it.each(["home.phase", "home.title", "about.appName", "quality.1080p", "quality.720p", "quality.480p", "format.mp4", "format.mp3"])(
    "%s reads the same in both languages",
    (key) => {
      expect(Object.fromEntries(viTexts)[key]).toBe(Object.fromEntries(enTexts)[key]);
    },
  );

  it("share the up-to-date sentence between update groups", () => {
    expect(en.update.allUpToDate).toBe(en.appUpdate.upToDate);
    expect(vi.update.allUpToDate).toBe(vi.appUpdate.upToDate);
  });
});

describe("translation setup", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("vi");
  });

  it("starts in Vietnamese with Vietnamese as fall-back", () => {
    expect(i18n.options.fallbackLng).toEqual(["vi"]);
    expect(i18n.t("home.analyze")).toBe("Phân tích");
  });

  it.each([
    ["en", "Version 0.1.1"],
    ["vi", "Phiên bản 0.1.1"],
  ])("fills about.version in %s", (lng, expected) => {
    expect(i18n.getFixedT(lng)("about.version", { version: "0.1.1" })).toBe(expected);
  });

  it("inserts values unescaped and does not expand markup inside them", () => {
    const detail = `<b>&"'</b> {{detail}} $t(nav.home)`;
    expect(i18n.getFixedT("en")("errors.unknown", { detail })).toBe(`Error: ${detail}`);
    expect(i18n.getFixedT("en")("errors.unknown", { detail: "" })).toBe("Error: ");
  });

  it("falls back to Vietnamese, then to the given default, then to the key", () => {
    i18n.addResource("vi", "translation", "probe.onlyVi", "chỉ tiếng Việt");
    const t = i18n.getFixedT("en");
    expect(t("probe.onlyVi")).toBe("chỉ tiếng Việt");
    expect(t("status.unknown", { defaultValue: "unknown" })).toBe("unknown");
    expect(t("no.such")).toBe("no.such");
    i18n.removeResourceBundle("vi", "translation");
    i18n.addResourceBundle("vi", "translation", vi);
  });
});
