import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import App from "../src/App";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";
import { installFakeBridge } from "./fakeBridge";
import { settings, video } from "./fixtures";

// What each editing command met: the element with the focus and its selection.
let commands: [string, Element | null, number | null, number | null][];

beforeEach(async () => {
  await i18n.changeLanguage("vi");
  installFakeBridge({
    get_tool_status: () => ({
      yt_dlp_version: "1",
      yt_dlp_ready: true,
      ffmpeg_version: "1",
      ffmpeg_ready: true,
      tools_dir: "/tmp",
    }),
    get_settings: () => settings(),
    "plugin:app|version": () => "0.1.1",
    get_queue: () => [],
    analyze_video: () => video(),
  });
  commands = [];
  // The page's window has the browser's editing commands; the test's document has none.
  document.execCommand = (command: string) => {
    const field = document.activeElement as HTMLInputElement | null;
    commands.push([command, field, field?.selectionStart ?? null, field?.selectionEnd ?? null]);
    return true;
  };
});

afterEach(() => {
  delete (document as Partial<Document>).execCommand;
});

const user = () => userEvent.setup();
const urlField = () => screen.getByPlaceholderText<HTMLInputElement>(vi.home.urlPlaceholder);
const entries = () => within(screen.getByRole("menu")).getAllByRole("menuitem");
const enabledNames = () => entries().filter((entry) => !entry.matches(":disabled")).map((entry) => entry.textContent);

async function renderApp() {
  render(<App />);
  await waitFor(() => expect(screen.getByTestId("tool-status")).toHaveAttribute("data-ready", "true"));
}

/** A right click on `target`; false when the page has kept the browser from showing its own menu. */
function rightClick(target: Element) {
  return fireEvent.contextMenu(target, { clientX: 40, clientY: 30 });
}

describe("context menu", () => {
  it.each([
    ["the queue title", () => screen.getByRole("heading", { name: `${vi.home.queueTitle} (0)` })],
    ["a button", () => screen.getByRole("button", { name: vi.home.analyze })],
    ["the logo", () => screen.getAllByRole("img", { name: "ZIRK-Vorin" })[0]],
    ["the page's ground", () => document.body],
  ])("gives nothing on %s, and the browser's own menu does not show", async (_name, target) => {
    await renderApp();
    expect(rightClick(target())).toBe(false);
    expect(screen.queryByRole("menu")).not.toBeInTheDocument();
  });

  it.each([
    ["vi", vi],
    ["en", en],
  ] as const)("offers a text field the four editing entries only, nothing that reloads, in %s", async (lng, table) => {
    await act(async () => void (await i18n.changeLanguage(lng)));
    await renderApp();
    const field = screen.getByPlaceholderText(table.home.urlPlaceholder);
    expect(rightClick(field)).toBe(false);
    expect(entries().map((entry) => entry.textContent)).toEqual([
      table.edit.cut,
      table.edit.copy,
      table.edit.paste,
      table.edit.selectAll,
    ]);
  });

  it.each([
    ["an empty field", "", [0, 0], [vi.edit.paste]],
    ["a field with nothing selected", "https://youtu.be/a", [3, 3], [vi.edit.paste, vi.edit.selectAll]],
    ["a selection", "https://youtu.be/a", [0, 5], [vi.edit.cut, vi.edit.copy, vi.edit.paste, vi.edit.selectAll]],
  ] as const)("enables in %s only what can be done", async (_name, text, [start, end], enabled) => {
    await renderApp();
    if (text) await user().type(urlField(), text);
    urlField().setSelectionRange(start, end);
    rightClick(urlField());
    expect(enabledNames()).toEqual(enabled);
    expect(document.activeElement).toBe(within(screen.getByRole("menu")).getByText(enabled[0]));
  });

  it("runs an entry on the field and the selection it had", async () => {
    await renderApp();
    await user().type(urlField(), "https://youtu.be/a");
    for (const [entry, command] of [
      [vi.edit.copy, "copy"],
      [vi.edit.cut, "cut"],
      [vi.edit.paste, "paste"],
    ] as const) {
      urlField().setSelectionRange(8, 13);
      rightClick(urlField());
      await user().click(screen.getByRole("menuitem", { name: entry }));
      expect(commands.at(-1)).toEqual([command, urlField(), 8, 13]);
      expect(screen.queryByRole("menu")).not.toBeInTheDocument();
    }
    urlField().setSelectionRange(2, 2);
    rightClick(urlField());
    await user().click(screen.getByRole("menuitem", { name: vi.edit.selectAll }));
    expect(urlField()).toHaveFocus();
    expect([urlField().selectionStart, urlField().selectionEnd]).toEqual([0, "https://youtu.be/a".length]);
  });

  it("walks its entries with the arrows and gives the field back on Escape", async () => {
    await renderApp();
    await user().type(urlField(), "https://youtu.be/a");
    urlField().setSelectionRange(0, 5);
    rightClick(urlField());
    const [cut, copy, , selectAll] = entries();
    expect(cut).toHaveFocus();
    await user().keyboard("{ArrowDown}");
    expect(copy).toHaveFocus();
    await user().keyboard("{ArrowUp}{ArrowUp}");
    expect(selectAll).toHaveFocus();
    await user().keyboard("{Escape}");
    expect(screen.queryByRole("menu")).not.toBeInTheDocument();
    expect(urlField()).toHaveFocus();
    expect([urlField().selectionStart, urlField().selectionEnd]).toEqual([0, 5]);
    expect(commands).toEqual([]);
  });

  it("closes on a click elsewhere, doing nothing", async () => {
    await renderApp();
    rightClick(urlField());
    await user().click(screen.getByRole("heading", { name: `${vi.home.queueTitle} (0)` }));
    expect(screen.queryByRole("menu")).not.toBeInTheDocument();
    expect(commands).toEqual([]);
  });

  it("works inside the settings dialog, whose read-only folder field can only be copied", async () => {
    await renderApp();
    await user().click(screen.getByRole("button", { name: vi.nav.settings }));
    await screen.findByTestId("settings-panel");
    const folder = screen.getByDisplayValue(settings().download_dir) as HTMLInputElement;
    folder.setSelectionRange(0, 5);
    rightClick(folder);
    expect(enabledNames()).toEqual([vi.edit.copy, vi.edit.selectAll]);
    // The dialog, which holds the keyboard, lets the menu over it have it.
    expect(screen.getByRole("menuitem", { name: vi.edit.copy })).toHaveFocus();
    await user().click(screen.getByRole("menuitem", { name: vi.edit.copy }));
    expect(commands).toEqual([["copy", folder, 0, 5]]);
    await waitFor(() => expect(folder).toHaveFocus());
  });
});
