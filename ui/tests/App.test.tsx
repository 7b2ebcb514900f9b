import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi as mock } from "vitest";
import App from "../src/App";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";
import type { AppSettings, QueueStatus, ToolStatus } from "../src/types";
import { type FakeBridge, deferred, installFakeBridge } from "./fakeBridge";
import { item, settings, video } from "./fixtures";

let host: FakeBridge;
let stored: AppSettings;

const tools = (yt_dlp_ready: boolean, ffmpeg_ready: boolean): ToolStatus => ({
  yt_dlp_version: "2023.03.04",
  yt_dlp_ready,
  ffmpeg_version: "5.1",
  ffmpeg_ready,
  tools_dir: "/tmp/tools",
});

beforeEach(async () => {
  await i18n.changeLanguage("vi");
  stored = settings();
  host = installFakeBridge({
    get_tool_status: () => tools(true, true),
    get_settings: () => stored,
    save_settings: (args) => {
      stored = args.settings as AppSettings;
      return stored;
    },
    "plugin:app|version": () => "0.1.1",
    get_queue: () => [],
    analyze_video: () => video(),
    check_ytdlp_update: () => ({ current: "a", latest: "b", update_available: true }),
    check_app_update: () => ({ configured: false, current: "0.1.1", latest: null, update_available: false, notes: null, message: null }),
    update_ytdlp: () => "b",
  });
});

const user = () => userEvent.setup();
const chip = () => screen.getByTestId("tool-status");

async function openAbout() {
  await user().click(screen.getByRole("button", { name: vi.about.title }));
  return screen.getByRole("dialog");
}

async function openSettings() {
  await user().click(screen.getByRole("button", { name: vi.nav.settings }));
  return screen.findByTestId("settings-panel");
}

describe("start-up", () => {
  it("shows the fall-backs before any answer, then the answers", async () => {
    const status = deferred();
    const version = deferred();
    host.handlers.get_tool_status = () => status.promise;
    host.handlers["plugin:app|version"] = () => version.promise;
    render(<App />);
    expect(chip()).toHaveTextContent("cần kiểm tra");
    expect(within(await openAbout()).getByText("Phiên bản 0.1.0")).toBeInTheDocument();
    await act(async () => version.resolve("0.1.1"));
    expect(within(screen.getByRole("dialog")).getByText("Phiên bản 0.1.1")).toBeInTheDocument();
    await act(async () => status.resolve(tools(true, true)));
    expect(chip()).toHaveTextContent(vi.home.ready);
    expect(chip()).toHaveClass("text-emerald-400");
  });

  it("sends the three reads at once, none waiting for another, once each", async () => {
    const held = (["get_tool_status", "get_settings", "plugin:app|version"] as const).map((cmd) => {
      const reply = deferred();
      host.handlers[cmd] = () => reply.promise;
      return reply;
    });
    render(<App />);
    await waitFor(() => expect(host.callsOf("plugin:app|version")).toHaveLength(1));
    expect(host.callsOf("get_tool_status")).toHaveLength(1);
    expect(host.callsOf("get_settings")).toHaveLength(1);
    await act(async () => {
      held[0].resolve(tools(true, true));
      held[1].resolve(settings());
      held[2].resolve("0.1.1");
    });
    expect(host.calls.filter((c) => ["get_tool_status", "get_settings", "plugin:app|version"].includes(c.cmd))).toHaveLength(3);
  });

  it.each([
    ["yt-dlp ready, ffmpeg not", () => tools(true, false)],
    ["ffmpeg ready, yt-dlp not", () => tools(false, true)],
    ["the read failing", () => Promise.reject(new Error("ToolStatus lock error: x"))],
  ])("shows the red chip with %s", async (_name, reply) => {
    host.handlers.get_tool_status = reply;
    host.handlers["plugin:app|version"] = () => Promise.reject(new Error("no"));
    render(<App />);
    await waitFor(() => expect(host.callsOf("get_tool_status")).toHaveLength(1));
    await act(async () => {});
    expect(chip()).toHaveTextContent(vi.home.notReady);
    expect(chip()).toHaveClass("text-red-400");
    expect(within(await openAbout()).getByText("Phiên bản 0.1.0")).toBeInTheDocument();
  });

  it("draws the fixed header and footer words", async () => {
    render(<App />);
    expect(screen.getByText("ZIRK-Vorin - Youtube Video Downloader")).toBeInTheDocument();
    expect(screen.getAllByRole("img", { name: "ZIRK-Vorin" })[0]).toHaveAttribute("src", "/logo.png");
    expect(screen.getByRole("button", { name: "VI" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "EN" })).toBeInTheDocument();
  });
});

describe("language", () => {
  it("switches every text at once and highlights the current language", async () => {
    render(<App />);
    await waitFor(() => expect(chip()).toHaveTextContent(vi.home.ready));
    expect(screen.getByRole("button", { name: "VI" })).toHaveAttribute("aria-pressed", "true");
    await user().click(screen.getByRole("button", { name: "EN" }));
    expect(screen.getByRole("button", { name: "EN" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "VI" })).toHaveAttribute("aria-pressed", "false");
    expect(chip()).toHaveTextContent(en.home.ready);
    expect(screen.getByRole("button", { name: en.home.analyze })).toBeInTheDocument();
    expect(screen.getByText(en.home.emptyQueue)).toBeInTheDocument();
    expect(document.documentElement.lang).not.toBe("en");
    await user().click(screen.getByRole("button", { name: "VI" }));
    expect(screen.getByRole("button", { name: vi.home.analyze })).toBeInTheDocument();
  });

  it("starts in Vietnamese on every new start", async () => {
    await i18n.changeLanguage("en");
    mock.resetModules();
    const fresh = (await import("../src/i18n")).default;
    expect(fresh.language).toBe("vi");
    await i18n.changeLanguage("vi");
  });
});

describe("overlays", () => {
  it("keeps About open on a click inside and closes it on the backdrop or the cross", async () => {
    render(<App />);
    const dialog = await openAbout();
    expect(within(dialog).getByRole("heading", { name: vi.about.appName })).toBeInTheDocument();
    expect(within(dialog).getByText(vi.about.description)).toBeInTheDocument();
    await user().click(within(dialog).getByText(vi.about.description));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user().click(screen.getByTestId("about-backdrop"));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await openAbout();
    await user().click(screen.getByTestId("about-close"));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("ignores clicks on the settings backdrop and closes only through Back", async () => {
    render(<App />);
    await openSettings();
    await user().click(screen.getByTestId("settings-overlay"));
    expect(screen.getByTestId("settings-panel")).toBeInTheDocument();
    await user().click(screen.getByRole("button", { name: vi.settings.back }));
    expect(screen.queryByTestId("settings-overlay")).not.toBeInTheDocument();
  });

  it("discards unsaved edits: Back and reopen shows the stored values", async () => {
    render(<App />);
    await openSettings();
    await user().selectOptions(screen.getByLabelText(vi.settings.defaultQuality), "480p");
    await user().click(screen.getByRole("button", { name: vi.settings.back }));
    await openSettings();
    expect(screen.getByLabelText(vi.settings.defaultQuality)).toHaveValue("best");
  });

  it("after a save keeps the overlay open and hands the new defaults to the home view", async () => {
    render(<App />);
    await user().type(screen.getByPlaceholderText(vi.home.urlPlaceholder), "https://youtu.be/abc123{Enter}");
    await screen.findByTestId("preview-card");
    await openSettings();
    await user().selectOptions(screen.getByLabelText(vi.settings.defaultQuality), "720p");
    await user().click(screen.getByRole("button", { name: vi.settings.save }));
    await waitFor(() => expect(host.callsOf("get_settings")).toHaveLength(3));
    expect(screen.getByTestId("settings-panel")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByLabelText(vi.home.quality)).toHaveValue("720p"));
  });

  it("does not re-read the tool status after a yt-dlp update", async () => {
    host.handlers.get_tool_status = () => tools(false, true);
    render(<App />);
    await openSettings();
    await user().click(screen.getByRole("button", { name: vi.update.check }));
    await user().click(await screen.findByRole("button", { name: vi.update.update }));
    await screen.findByText(vi.update.toolUpdated);
    host.handlers.get_tool_status = () => tools(true, true);
    expect(host.callsOf("get_tool_status")).toHaveLength(1);
    expect(chip()).toHaveTextContent(vi.home.notReady);
  });
});

describe("focus", () => {
  it("is on the link field at launch", async () => {
    render(<App />);
    expect(screen.getByPlaceholderText(vi.home.urlPlaceholder)).toHaveFocus();
  });

  // Every control a dialog holds, in Tab order: the walk must stop at each and at nothing else.
  // Each move is left to the browser, which draws the focus ring only for moves it makes itself:
  // after the dialog was opened with the mouse, a move made by the page would show no ring.
  it.each([
    ["About", vi.about.title, async () => screen.getByRole("dialog"), 1],
    ["Settings", vi.nav.settings, async () => {
      await screen.findByTestId("settings-panel");
      return screen.getByTestId("settings-overlay");
    }, 10],
  ])("stays inside %s through 25 browser Tabs each way, back to its button", async (_name, label, shown, controls) => {
    render(<App />);
    await waitFor(() => expect(chip()).toHaveTextContent(vi.home.ready));
    const opener = screen.getByRole("button", { name: label });
    await user().click(opener);
    const dialog = await shown();
    expect(dialog).toHaveFocus();
    expect(screen.getByTestId("page")).toHaveAttribute("inert");

    const u = user();
    const taken: string[] = [];
    const record = (event: KeyboardEvent) => {
      if (event.key === "Tab" && event.defaultPrevented) taken.push(document.activeElement?.textContent ?? "");
    };
    window.addEventListener("keydown", record);
    for (const backwards of [false, true]) {
      const visited = new Set<Element>();
      for (let press = 0; press < 25; ++press) {
        await u.tab({ shift: backwards });
        expect(dialog).toContainElement(document.activeElement as HTMLElement);
        expect(document.activeElement).not.toBe(dialog);
        visited.add(document.activeElement!);
      }
      expect(visited.size).toBe(controls);
    }
    window.removeEventListener("keydown", record);
    expect(taken).toEqual([]);

    // Focus dropped from a control that went (here: to nowhere) is brought back by the next Tab.
    (document.activeElement as HTMLElement).blur();
    await u.tab();
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    // A control behind the dialog that is asked for the focus does not keep it.
    screen.getByPlaceholderText(vi.home.urlPlaceholder).focus();
    expect(dialog).toContainElement(document.activeElement as HTMLElement);

    if (label === vi.about.title) await u.click(screen.getByTestId("about-close"));
    else await u.click(screen.getByRole("button", { name: vi.settings.back }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByTestId("page")).not.toHaveAttribute("inert");
    expect(opener).toHaveFocus();
  });
});

describe("button names", () => {
  const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  // The texts of one language, and the two language labels, which are the same in both.
  const namesIn = (table: Record<string, Record<string, string>>) =>
    new RegExp(`^(${[...Object.values(table).flatMap(Object.values), "VI", "EN"].map(escape).join("|")})$`);
  const expectNamed = (names: RegExp) => {
    const buttons = [...document.querySelectorAll("button")];
    expect(buttons.length).toBeGreaterThan(0);
    for (const button of buttons) expect(button).toHaveAccessibleName(names);
  };

  it.each([
    ["vi", vi],
    ["en", en],
  ] as const)("are all given, in %s, wherever the buttons stand", async (language, table) => {
    // Every kind of row, none of them the video analysed below.
    const row = (status: QueueStatus, output_path: string | null = null) =>
      item(status, { video: video({ id: status, webpage_url: status }), output_path });
    host.handlers.get_queue = () => [
      ...(["downloading", "waiting", "error", "canceled"] as const).map((status) => row(status)),
      row("done", "/tmp/done.mp4"),
    ];
    await act(async () => void (await i18n.changeLanguage(language)));
    render(<App />);
    const names = namesIn(table);
    await screen.findAllByTestId("queue-item");
    await user().click(screen.getByRole("button", { name: table.home.showQueueLog }));
    await user().type(screen.getByPlaceholderText(table.home.urlPlaceholder), "https://youtu.be/new{Enter}");
    await screen.findByTestId("preview-card");
    expectNamed(names);

    await user().click(screen.getByRole("button", { name: table.about.title }));
    expect(screen.getByTestId("about-close")).toHaveAccessibleName(table.about.close);
    expectNamed(names);
    await user().click(screen.getByTestId("about-close"));

    await user().click(screen.getByRole("button", { name: table.nav.settings }));
    await screen.findByTestId("settings-panel");
    await user().click(screen.getByRole("button", { name: table.update.check }));
    await screen.findByRole("button", { name: table.update.update });
    fireEvent.contextMenu(screen.getByLabelText(table.settings.filenameTemplate));
    await screen.findByRole("menu");
    expectNamed(names);
  });
});
