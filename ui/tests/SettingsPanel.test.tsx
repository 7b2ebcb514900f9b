import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi as mock } from "vitest";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";
import type { AppSettings, AppUpdateInfo, YtdlpUpdateInfo } from "../src/types";
import { SettingsPanel } from "../src/views/SettingsPanel";
import { type FakeBridge, deferred, hostError, installFakeBridge } from "./fakeBridge";
import { settings } from "./fixtures";

let host: FakeBridge;
let stored: AppSettings;

const ytdlpInfo = (update_available: boolean): YtdlpUpdateInfo => ({
  current: "2023.03.04",
  latest: update_available ? "2025.01.01" : "2023.03.04",
  update_available,
});
const appInfo = (configured: boolean, update_available: boolean, message: string | null = null): AppUpdateInfo => ({
  configured,
  current: "0.1.1",
  latest: update_available ? "0.2.0" : null,
  update_available,
  notes: null,
  message,
});

beforeEach(async () => {
  await i18n.changeLanguage("vi");
  stored = settings();
  host = installFakeBridge({
    get_settings: () => stored,
    save_settings: (args) => {
      stored = args.settings as AppSettings;
      return stored;
    },
    "plugin:dialog|open": () => "/media/videos",
    check_ytdlp_update: () => ytdlpInfo(false),
    check_app_update: () => appInfo(false, false, "Cập nhật ứng dụng chưa được cấu hình."),
    update_ytdlp: () => "2025.01.01",
    install_app_update: () => "0.2.0",
    open_logs_folder: () => null,
  });
});

const user = () => userEvent.setup();
const button = (name: string) => screen.getByRole("button", { name });
const updateMessage = () => screen.getByTestId("update-message").textContent;

async function renderPanel(props: { onBack?: () => void; onSaved?: () => void } = {}) {
  const onBack = props.onBack ?? mock.fn();
  const onSaved = props.onSaved ?? mock.fn();
  const view = render(<SettingsPanel onBack={onBack} onSaved={onSaved} />);
  await screen.findByTestId("settings-panel");
  return { ...view, onBack, onSaved };
}

describe("loading", () => {
  it("shows the loading card with a way back, then the form", async () => {
    const reply = deferred<AppSettings>();
    host.handlers.get_settings = () => reply.promise;
    const onBack = mock.fn();
    render(<SettingsPanel onBack={onBack} onSaved={() => {}} />);
    expect(screen.getByText(vi.settings.loading)).toBeInTheDocument();
    await user().click(button(vi.settings.back));
    expect(onBack).toHaveBeenCalledTimes(1);
    await act(async () => reply.resolve(settings()));
    expect(screen.getByTestId("settings-panel")).toBeInTheDocument();
  });

  it("shows the failure card with a way back when the read fails", async () => {
    host.handlers.get_settings = () => {
      throw hostError("Cannot read config file: x");
    };
    const onBack = mock.fn();
    render(<SettingsPanel onBack={onBack} onSaved={() => {}} />);
    expect(await screen.findByText(vi.settings.loadError)).toHaveClass("text-red-400");
    expect(screen.queryByTestId("settings-panel")).not.toBeInTheDocument();
    await user().click(button(vi.settings.back));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("shows the stored values", async () => {
    await renderPanel();
    expect(screen.getByLabelText(vi.settings.downloadDir)).toHaveValue("/home/user/Downloads");
    expect(screen.getByLabelText(vi.settings.defaultFormat)).toHaveValue("mp4");
    expect(screen.getByLabelText(vi.settings.defaultQuality)).toHaveValue("best");
    expect(screen.getByLabelText(vi.settings.filenameTemplate)).toHaveValue("%(title)s.%(ext)s");
    expect(screen.getByRole("switch", { name: vi.settings.autoUpdate })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByText(vi.settings.filenameHint)).toBeInTheDocument();
    const formats = screen.getByLabelText(vi.settings.defaultFormat) as HTMLSelectElement;
    expect([...formats.options].map((o) => o.text)).toEqual([vi.format.mp4, vi.format.mp3, vi.format.m4a]);
    const qualities = screen.getByLabelText(vi.settings.defaultQuality) as HTMLSelectElement;
    expect([...qualities.options].map((o) => o.text)).toEqual([vi.quality.best, "1080p", "720p", "480p"]);
  });
});

describe("editing and saving", () => {
  it("saves the whole working copy, with no audio rule, and reports success", async () => {
    stored = settings({ check_app_update_on_startup: true });
    const { onSaved } = await renderPanel();
    await user().selectOptions(screen.getByLabelText(vi.settings.defaultFormat), "mp3");
    await user().selectOptions(screen.getByLabelText(vi.settings.defaultQuality), "1080p");
    const template = screen.getByLabelText(vi.settings.filenameTemplate);
    await user().clear(template);
    await user().type(template, " %(id)s ");
    await user().click(screen.getByRole("switch"));
    await user().click(button(vi.settings.save));
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(host.callsOf("save_settings")[0].args).toEqual({
      settings: {
        download_dir: "/home/user/Downloads",
        default_format: "mp3",
        default_quality: "1080p",
        auto_update_ytdlp: false,
        filename_template: " %(id)s ",
        check_app_update_on_startup: true,
      },
    });
    expect(screen.getByTestId("form-message")).toHaveTextContent(vi.settings.saved);
    expect(screen.getByTestId("form-message")).toHaveClass("text-emerald-400");
    // The message stands until the next save, whatever is edited meanwhile.
    await user().type(template, "x");
    expect(screen.getByTestId("form-message")).toHaveTextContent(vi.settings.saved);
  });

  it("saves without changes and keeps an unknown stored value", async () => {
    stored = settings({ default_format: "webm", default_quality: "2160p" });
    await renderPanel();
    expect(screen.getByLabelText(vi.settings.defaultFormat)).toHaveDisplayValue("webm");
    expect(screen.getByLabelText(vi.settings.defaultQuality)).toHaveDisplayValue("2160p");
    await user().click(button(vi.settings.save));
    await waitFor(() => expect(host.callsOf("save_settings")).toHaveLength(1));
    expect(host.callsOf("save_settings")[0].args.settings).toEqual(settings({ default_format: "webm", default_quality: "2160p" }));
    expect(await screen.findByText(vi.settings.saved)).toBeInTheDocument();
  });

  it("shows a stored value outside the lists as itself until another is picked", async () => {
    stored = settings({ default_format: "webm", default_quality: "4k" });
    await renderPanel();
    const format = screen.getByLabelText(vi.settings.defaultFormat) as HTMLSelectElement;
    const quality = screen.getByLabelText(vi.settings.defaultQuality) as HTMLSelectElement;
    expect([format.value, format.selectedOptions[0]?.text]).toEqual(["webm", "webm"]);
    expect([quality.value, quality.selectedOptions[0]?.text]).toEqual(["4k", "4k"]);
    expect([...format.options].map((o) => o.text)).toEqual([vi.format.mp4, vi.format.mp3, vi.format.m4a, "webm"]);
    // The MP4 that a list without "webm" would seem to show is a change like any other.
    await user().selectOptions(format, "mp4");
    expect([...format.options].map((o) => o.value)).toEqual(["mp4", "mp3", "m4a"]);
    await user().click(button(vi.settings.save));
    await waitFor(() => expect(host.callsOf("save_settings")).toHaveLength(1));
    expect(host.callsOf("save_settings")[0].args.settings).toEqual(
      settings({ default_format: "mp4", default_quality: "4k" }),
    );
    expect([quality.value, quality.selectedOptions[0]?.text]).toEqual(["4k", "4k"]);
  });

  it("takes the reply of a save as the working copy", async () => {
    host.handlers.save_settings = (args) => ({ ...(args.settings as AppSettings), download_dir: "/normalised" });
    await renderPanel();
    await user().click(button(vi.settings.save));
    await waitFor(() => expect(screen.getByLabelText(vi.settings.downloadDir)).toHaveValue("/normalised"));
  });

  it("shows a failed save mapped in red, keeps the edits and tries again", async () => {
    host.handlers.save_settings = () => {
      throw hostError("Cannot write config file: Permission denied (os error 13)");
    };
    const { onSaved } = await renderPanel();
    await user().selectOptions(screen.getByLabelText(vi.settings.defaultQuality), "480p");
    await user().click(button(vi.settings.save));
    const message = await screen.findByTestId("form-message");
    expect(message).toHaveTextContent("Lỗi: Cannot write config file: Permission denied (os error 13)");
    expect(message).toHaveClass("text-red-400");
    expect(screen.getByLabelText(vi.settings.defaultQuality)).toHaveValue("480p");
    expect(onSaved).not.toHaveBeenCalled();
    await user().click(button(vi.settings.save));
    await waitFor(() => expect(host.callsOf("save_settings")).toHaveLength(2));
    expect(host.callsOf("save_settings")[1].args.settings).toMatchObject({ default_quality: "480p" });
  });

  it("keeps the folder field read-only and changes it only through the picker", async () => {
    await renderPanel();
    const dir = screen.getByLabelText(vi.settings.downloadDir);
    expect(dir).toHaveAttribute("readonly");
    await user().type(dir, "typed");
    expect(dir).toHaveValue("/home/user/Downloads");
    await user().click(button(vi.settings.browse));
    await waitFor(() => expect(dir).toHaveValue("/media/videos"));
    expect(host.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: vi.settings.selectFolder },
    });
  });

  it.each([
    ["cancelled", () => null],
    ["failed", () => {
      throw hostError("dialog error");
    }],
  ])("keeps the old folder when the picker is %s", async (_name, reply) => {
    host.handlers["plugin:dialog|open"] = reply;
    await renderPanel();
    await user().click(button(vi.settings.browse));
    await waitFor(() => expect(host.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(screen.getByLabelText(vi.settings.downloadDir)).toHaveValue("/home/user/Downloads");
  });

  it("keeps the buttons whole beside a long failed-save message", async () => {
    const text = "x".repeat(300);
    const dir = `/home/${"d".repeat(300)}`;
    stored = settings({ download_dir: dir });
    host.handlers.save_settings = () => {
      throw hostError(text);
    };
    await renderPanel();
    expect(screen.getByLabelText(vi.settings.downloadDir)).toHaveAttribute("title", dir);
    await user().click(button(vi.settings.save));
    const message = await screen.findByTestId("form-message");
    expect(message).toHaveTextContent(`Lỗi: ${text}`);
    expect(message).toHaveClass("min-w-0", "break-words");
    for (const name of [vi.settings.save, vi.settings.openLogs, vi.settings.browse])
      expect(button(name)).toHaveClass("shrink-0");
    expect(button(vi.settings.openLogs).parentElement).toHaveClass("flex-wrap");
  });

  it("opens the logs folder and ignores its failure", async () => {
    host.handlers.open_logs_folder = () => {
      throw hostError("Không thể mở thư mục nhật ký: x");
    };
    await renderPanel();
    await user().click(button(vi.settings.openLogs));
    expect(host.callsOf("open_logs_folder")).toHaveLength(1);
    expect(screen.queryByText(/Không thể mở/)).not.toBeInTheDocument();
  });
});

describe("update checks", () => {
  const fail = (text: string) => () => {
    throw hostError(text);
  };

  it.each<[string, () => unknown, () => unknown, string, boolean]>([
    ["yt-dlp current, updater not configured", () => ytdlpInfo(false), () => appInfo(false, false), vi.appUpdate.notConfigured, false],
    ["yt-dlp current, app current", () => ytdlpInfo(false), () => appInfo(true, false), vi.update.allUpToDate, false],
    [
      "app check failure reported as an answer",
      () => ytdlpInfo(false),
      () => appInfo(true, false, "Không thể kiểm tra cập nhật ứng dụng: timeout"),
      "Không thể kiểm tra ứng dụng: Không thể kiểm tra cập nhật ứng dụng: timeout",
      false,
    ],
    [
      "app current, in the host's words",
      () => ytdlpInfo(false),
      () => appInfo(true, false, "Ứng dụng đã là bản mới nhất."),
      vi.update.allUpToDate,
      false,
    ],
    [
      "a reported app check failure that the error mapping knows",
      () => ytdlpInfo(true),
      () => appInfo(true, false, "Không thể kiểm tra cập nhật ứng dụng: Không thể gọi GitHub API: offline"),
      `${vi.update.toolAvailable} ${vi.errors.githubApi}`,
      true,
    ],
    [
      "both checks failing",
      fail("Không thể gọi GitHub API: offline"),
      fail("Không thể khởi tạo cập nhật ứng dụng: x"),
      "Không thể kiểm tra khả năng tải video: Không thể gọi GitHub API: offline Không thể kiểm tra ứng dụng: Không thể khởi tạo cập nhật ứng dụng: x",
      false,
    ],
    ["yt-dlp update, updater not configured", () => ytdlpInfo(true), () => appInfo(false, false), `${vi.update.toolAvailable} ${vi.appUpdate.notConfigured}`, true],
    ["both updates", () => ytdlpInfo(true), () => appInfo(true, true), `${vi.update.toolAvailable} ${vi.update.appAvailable}`, true],
    ["app update only", () => ytdlpInfo(false), () => appInfo(true, true), vi.update.appAvailable, true],
  ])("%s", async (_name, ytdlp, app, expected, offersUpdate) => {
    host.handlers.check_ytdlp_update = ytdlp;
    host.handlers.check_app_update = app;
    await renderPanel();
    await user().click(button(vi.update.check));
    await waitFor(() => expect(updateMessage()).toBe(expected));
    expect(!!screen.queryByRole("button", { name: vi.update.update })).toBe(offersUpdate);
  });

  it("frames a reported app check failure in the language of the moment and keeps it", async () => {
    host.handlers.check_app_update = () => appInfo(true, false, "Không thể kiểm tra cập nhật ứng dụng: timeout");
    await act(async () => void (await i18n.changeLanguage("en")));
    await renderPanel();
    await user().click(button(en.update.check));
    const expected = "Unable to check app updates: Không thể kiểm tra cập nhật ứng dụng: timeout";
    await waitFor(() => expect(updateMessage()).toBe(expected));
    await act(async () => void (await i18n.changeLanguage("vi")));
    expect(updateMessage()).toBe(expected);
  });

  it("sends both checks at once and shows checking meanwhile", async () => {
    const ytdlp = deferred();
    const app = deferred();
    host.handlers.check_ytdlp_update = () => ytdlp.promise;
    host.handlers.check_app_update = () => app.promise;
    await renderPanel();
    await user().click(button(vi.update.check));
    expect(updateMessage()).toBe(vi.update.checking);
    expect(host.callsOf("check_ytdlp_update")).toHaveLength(1);
    expect(host.callsOf("check_app_update")).toHaveLength(1);
    await act(async () => app.resolve(appInfo(true, false)));
    expect(updateMessage()).toBe(vi.update.checking);
    await act(async () => ytdlp.resolve(ytdlpInfo(false)));
    expect(updateMessage()).toBe(vi.update.allUpToDate);
    expect(button(vi.update.check)).toBeEnabled();
  });

  // A check that hangs on a slow server must not lock the user out of checking again.
  it("keeps the check button enabled while a check runs, and the check that ends last stands", async () => {
    const first = deferred();
    const second = deferred();
    const pending = [first, second];
    host.handlers.check_app_update = () => pending.shift()!.promise;
    await renderPanel();
    await user().click(button(vi.update.check));
    expect(button(vi.update.check)).toBeEnabled();
    await user().click(button(vi.update.check));
    expect(host.callsOf("check_ytdlp_update")).toHaveLength(2);
    expect(host.callsOf("check_app_update")).toHaveLength(2);

    await act(async () => second.resolve(appInfo(true, true)));
    expect(updateMessage()).toBe(vi.update.appAvailable);
    expect(button(vi.update.update)).toBeEnabled();
    await act(async () => first.resolve(appInfo(true, false)));
    expect(updateMessage()).toBe(vi.update.allUpToDate);
    expect(screen.queryByRole("button", { name: vi.update.update })).not.toBeInTheDocument();
    expect(button(vi.update.check)).toBeEnabled();
  });
});

describe("updates", () => {
  async function checkThen(ytdlp: YtdlpUpdateInfo, app: AppUpdateInfo, texts = vi) {
    host.handlers.check_ytdlp_update = () => ytdlp;
    host.handlers.check_app_update = () => app;
    await renderPanel();
    await user().click(button(texts.update.check));
    return screen.findByRole("button", { name: texts.update.update });
  }

  it("runs yt-dlp first, then the application, and clears the offer", async () => {
    const order: string[] = [];
    const ytdlpDone = deferred();
    host.handlers.update_ytdlp = () => {
      order.push("update_ytdlp");
      return ytdlpDone.promise;
    };
    host.handlers.install_app_update = () => {
      order.push("install_app_update");
      return "0.2.0";
    };
    const update = await checkThen(ytdlpInfo(true), appInfo(true, true));
    await user().click(update);
    expect(button(vi.update.updating)).toBeDisabled();
    expect(updateMessage()).toBe(vi.update.updating);
    expect(order).toEqual(["update_ytdlp"]);
    await act(async () => ytdlpDone.resolve("2025.01.01"));
    await waitFor(() =>
      expect(updateMessage()).toBe(
        `${vi.update.toolUpdated} Đang cài đặt bản ứng dụng 0.2.0. Ứng dụng có thể tự thoát để hoàn tất.`,
      ),
    );
    expect(order).toEqual(["update_ytdlp", "install_app_update"]);
    expect(screen.queryByRole("button", { name: vi.update.update })).not.toBeInTheDocument();
  });

  it("runs only update_ytdlp when the application updater is not configured", async () => {
    const update = await checkThen(ytdlpInfo(true), appInfo(false, false));
    await user().click(update);
    await waitFor(() => expect(updateMessage()).toBe(vi.update.toolUpdated));
    expect(host.callsOf("update_ytdlp")).toHaveLength(1);
    expect(host.callsOf("install_app_update")).toHaveLength(0);
  });

  it("stops at a failure of yt-dlp, keeps the offer, and a second press runs both again", async () => {
    host.handlers.update_ytdlp = () => {
      throw hostError("Tải thất bại: 404 Not Found");
    };
    const update = await checkThen(ytdlpInfo(true), appInfo(true, true));
    await user().click(update);
    await waitFor(() => expect(updateMessage()).toBe("Cập nhật thất bại: Tải thất bại: 404 Not Found"));
    expect(host.callsOf("install_app_update")).toHaveLength(0);
    host.handlers.update_ytdlp = () => "2025.01.01";
    await user().click(button(vi.update.update));
    await waitFor(() => expect(host.callsOf("install_app_update")).toHaveLength(1));
    expect(host.callsOf("update_ytdlp")).toHaveLength(2);
  });

  it.each([
    ["vi", vi, "Đã cập nhật khả năng tải video. Không thể cập nhật ứng dụng: Không thể cài đặt bản cập nhật ứng dụng: bad signature"],
    ["en", en, "Video download capability updated. Unable to update the app: Không thể cài đặt bản cập nhật ứng dụng: bad signature"],
  ])("says in %s that yt-dlp was updated when the application then fails, and retries only the application", async (lang, texts, expected) => {
    await act(async () => void (await i18n.changeLanguage(lang)));
    host.handlers.install_app_update = () => {
      throw hostError("Không thể cài đặt bản cập nhật ứng dụng: bad signature");
    };
    host.handlers.check_ytdlp_update = () => ytdlpInfo(true);
    host.handlers.check_app_update = () => appInfo(true, true);
    await renderPanel();
    await user().click(button(texts.update.check));
    await user().click(await screen.findByRole("button", { name: texts.update.update }));
    await waitFor(() => expect(updateMessage()).toBe(expected));

    // The second press finishes what is left.
    host.handlers.install_app_update = () => "0.2.0";
    await user().click(button(texts.update.update));
    await waitFor(() => expect(updateMessage()).toBe(texts.update.appInstalled.replace("{{version}}", "0.2.0")));
    expect(host.callsOf("update_ytdlp")).toHaveLength(1);
    expect(host.callsOf("install_app_update")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: texts.update.update })).not.toBeInTheDocument();
  });

  it.each([
    ["vi", vi, "Không thể cập nhật ứng dụng: Không thể kiểm tra cập nhật ứng dụng: timeout"],
    ["en", en, "Unable to update the app: Không thể kiểm tra cập nhật ứng dụng: timeout"],
  ])("says in %s that the application failed when a retry of it alone fails again", async (lang, texts, expected) => {
    await act(async () => void (await i18n.changeLanguage(lang)));
    host.handlers.install_app_update = () => {
      throw hostError("Không thể kiểm tra cập nhật ứng dụng: timeout");
    };
    const update = await checkThen(ytdlpInfo(true), appInfo(true, true), texts);
    await user().click(update);
    await waitFor(() => expect(updateMessage()).toBe(`${texts.update.toolUpdated} ${expected}`));
    await user().click(button(texts.update.update));
    await waitFor(() => expect(host.callsOf("install_app_update")).toHaveLength(2));
    await waitFor(() => expect(updateMessage()).toBe(expected));
    expect(host.callsOf("update_ytdlp")).toHaveLength(1);
    expect(button(texts.update.update)).toBeEnabled();
  });

  it("says that the application failed when it was all there was to update", async () => {
    host.handlers.install_app_update = () => {
      throw hostError("Không thể cài đặt bản cập nhật ứng dụng: bad signature");
    };
    const update = await checkThen(ytdlpInfo(false), appInfo(true, true));
    await user().click(update);
    await waitFor(() =>
      expect(updateMessage()).toBe("Không thể cập nhật ứng dụng: Không thể cài đặt bản cập nhật ứng dụng: bad signature"),
    );
    expect(host.callsOf("update_ytdlp")).toHaveLength(0);
  });

  it.each<[string, AppUpdateInfo, string, number]>([
    // With the application left, a yt-dlp that is already the newest is no reason to stop.
    ["goes on to the application", appInfo(true, true), `${vi.update.upToDate} Đang cài đặt bản ứng dụng 0.2.0. Ứng dụng có thể tự thoát để hoàn tất.`, 1],
    ["is the failure when yt-dlp was all", appInfo(false, false), "Cập nhật thất bại: yt-dlp đã là bản mới nhất: 2025.01.01", 0],
  ])("a yt-dlp that is already the newest %s", async (_name, app, expected, installs) => {
    host.handlers.update_ytdlp = () => {
      throw hostError("yt-dlp đã là bản mới nhất: 2025.01.01");
    };
    const update = await checkThen(ytdlpInfo(true), app);
    await user().click(update);
    await waitFor(() => expect(updateMessage()).toBe(expected));
    expect(host.callsOf("install_app_update")).toHaveLength(installs);
  });

  it("works from the results as they stood when pressed", async () => {
    const ytdlpDone = deferred();
    host.handlers.update_ytdlp = () => ytdlpDone.promise;
    const update = await checkThen(ytdlpInfo(true), appInfo(false, false));
    await user().click(update);
    // A check finishing meanwhile offers an app update; this run does not install it.
    host.handlers.check_app_update = () => appInfo(true, true);
    await user().click(button(vi.update.check));
    await waitFor(() => expect(host.callsOf("check_app_update")).toHaveLength(2));
    await act(async () => ytdlpDone.resolve("2025.01.01"));
    await waitFor(() => expect(updateMessage()).toBe(vi.update.toolUpdated));
    expect(host.callsOf("install_app_update")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: vi.update.update })).not.toBeInTheDocument();
  });
});
