import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../src/i18n";
import en from "../src/i18n/en";
import vi from "../src/i18n/vi";
import type { AppSettings, QueueItem, QueueStatus } from "../src/types";
import { HomeView } from "../src/views/HomeView";
import { type FakeBridge, deferred, hostError, installFakeBridge } from "./fakeBridge";
import { item, settings, video } from "./fixtures";

let host: FakeBridge;
let queue: QueueItem[];

beforeEach(async () => {
  await i18n.changeLanguage("vi");
  queue = [];
  host = installFakeBridge({
    get_queue: () => queue,
    analyze_video: () => video(),
    add_to_queue: () => null,
    start_queue: () => null,
    remove_from_queue: () => null,
    cancel_download: () => null,
    open_file_location: () => null,
  });
});

async function renderHome(initial: AppSettings | null = null) {
  const view = render(<HomeView settings={initial} />);
  await waitFor(() => expect(host.listenerCount("download-progress")).toBe(1));
  await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
  return view;
}

const user = () => userEvent.setup();
const urlField = () => screen.getByPlaceholderText(vi.home.urlPlaceholder);
const formatSelect = () => screen.getByLabelText(vi.home.format) as HTMLSelectElement;
const qualitySelect = () => screen.getByLabelText(vi.home.quality) as HTMLSelectElement;
const rows = () => screen.queryAllByTestId("queue-item");

async function analyze(url = "https://www.youtube.com/watch?v=abc123") {
  await user().type(urlField(), url);
  await user().click(screen.getByRole("button", { name: vi.home.analyze }));
}

async function pushQueue(next: QueueItem[]) {
  queue = next;
  await act(async () => host.emit("queue-updated", null));
  await waitFor(() => expect(rows()).toHaveLength(next.length));
}

describe("link form", () => {
  it("keeps the analyse button disabled for blanks, and Enter does nothing", async () => {
    await renderHome();
    const button = screen.getByRole("button", { name: vi.home.analyze });
    expect(button).toBeDisabled();
    await user().type(urlField(), "   {Enter}");
    expect(button).toBeDisabled();
    expect(host.callsOf("analyze_video")).toHaveLength(0);
  });

  it("sends the trimmed link on Enter and shows the preview", async () => {
    await renderHome();
    await user().type(urlField(), "  https://youtu.be/abc123  {Enter}");
    expect(await screen.findByTestId("preview-card")).toBeInTheDocument();
    expect(host.callsOf("analyze_video")[0].args).toEqual({ url: "https://youtu.be/abc123" });
    expect(screen.getByRole("heading", { name: "Sample clip" })).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Sample clip" })).toBeInTheDocument();
    expect(screen.getByTestId("preview-duration")).toHaveTextContent("62:05");
    expect(urlField()).toHaveValue("  https://youtu.be/abc123  ");
  });

  it("shows the analysing state while the host works", async () => {
    const reply = deferred();
    host.handlers.analyze_video = () => reply.promise;
    await renderHome();
    await analyze();
    expect(screen.getByRole("button", { name: vi.home.analyzing })).toBeDisabled();
    expect(screen.getByText(vi.home.loadingInfo)).toBeInTheDocument();
    await act(async () => reply.resolve(video()));
    expect(screen.getByRole("button", { name: vi.home.analyze })).toBeEnabled();
    expect(screen.queryByText(vi.home.loadingInfo)).not.toBeInTheDocument();
  });

  it.each(["analyze_video", "get_queue"] as const)("maps a failure of %s under the form", async (cmd) => {
    await renderHome();
    host.handlers[cmd] = () => {
      throw hostError("Link không hợp lệ. Vui lòng kiểm tra lại URL.");
    };
    await analyze();
    expect(await screen.findByRole("alert")).toHaveTextContent(vi.errors.invalidUrl);
    expect(screen.queryByTestId("preview-card")).not.toBeInTheDocument();
  });

  it("keeps a mapped message in the language it was made in", async () => {
    host.handlers.analyze_video = () => {
      throw hostError("URL is empty");
    };
    await renderHome();
    await analyze();
    expect(await screen.findByRole("alert")).toHaveTextContent("Lỗi: URL is empty");
    await act(async () => void (await i18n.changeLanguage("en")));
    expect(screen.getByRole("alert")).toHaveTextContent("Lỗi: URL is empty");
    expect(screen.getByRole("button", { name: en.home.analyze })).toBeInTheDocument();
  });

  it("clears the preview and messages at the first keystroke", async () => {
    host.handlers.add_to_queue = () => {
      throw hostError("boom");
    };
    await renderHome();
    await analyze();
    await user().click(await screen.findByRole("button", { name: vi.home.addToQueue }));
    expect(await screen.findByText("Lỗi: boom")).toBeInTheDocument();
    await user().type(urlField(), "x");
    expect(screen.queryByTestId("preview-card")).not.toBeInTheDocument();
    expect(screen.queryByText("Lỗi: boom")).not.toBeInTheDocument();
  });

  it("still fills the preview when the field was edited during the analysis", async () => {
    const reply = deferred();
    host.handlers.analyze_video = () => reply.promise;
    await renderHome();
    await analyze();
    await user().type(urlField(), "more");
    await act(async () => reply.resolve(video()));
    expect(await screen.findByTestId("preview-card")).toBeInTheDocument();
  });

  it("shows no image for a video without thumbnail and --:-- for a zero duration", async () => {
    host.handlers.analyze_video = () => video({ thumbnail: "", duration: 0 });
    await renderHome();
    await analyze();
    const preview = await screen.findByTestId("preview-card");
    expect(within(preview).queryByRole("img")).not.toBeInTheDocument();
    expect(screen.getByTestId("preview-duration")).toHaveTextContent("--:--");
  });

  it("draws a thumbnail that fails to load as no thumbnail at all, in the preview and in its row", async () => {
    await renderHome();
    const missing = video({ id: "queued", webpage_url: "", thumbnail: "http://127.0.0.1/404.jpg" });
    await pushQueue([item("waiting", { video: missing })]);
    await analyze();
    const preview = await screen.findByTestId("preview-card");
    for (const img of [within(preview).getByAltText("Sample clip"), rows()[0].querySelector("img")!]) {
      fireEvent.error(img);
    }
    // No frame and no alternative text: the title stands where it stands without a picture.
    expect(preview.querySelector("img")).toBeNull();
    expect(rows()[0].querySelector("img")).toBeNull();
    expect(within(preview).getByRole("heading", { name: "Sample clip" })).toBeInTheDocument();

    // The next video's picture is tried afresh.
    host.handlers.analyze_video = () => video({ id: "other", thumbnail: "http://127.0.0.1/other.jpg" });
    await user().clear(urlField());
    await analyze("https://www.youtube.com/watch?v=other");
    expect(await within(await screen.findByTestId("preview-card")).findByAltText("Sample clip")).toHaveAttribute(
      "src",
      "http://127.0.0.1/other.jpg",
    );
  });
});

describe("duplicate test before the preview", () => {
  it.each<[QueueStatus, boolean]>([
    ["waiting", true],
    ["downloading", true],
    ["merging", true],
    ["converting", true],
    ["done", true],
    ["error", false],
    ["canceled", false],
  ])("a queued item in %s blocks: %s", async (status, blocks) => {
    await renderHome();
    // The list read right after the analysis is the one tested, and it replaces the view's copy.
    queue = [item(status, { video: video({ id: "ABC123", webpage_url: "https://elsewhere" }) })];
    await analyze();
    await waitFor(() => expect(rows()).toHaveLength(1));
    if (blocks) {
      expect(await screen.findByRole("alert")).toHaveTextContent(vi.errors.duplicateQueueItem);
      expect(screen.queryByTestId("preview-card")).not.toBeInTheDocument();
    } else {
      expect(await screen.findByTestId("preview-card")).toBeInTheDocument();
      expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    }
  });

  it("matches the same address after normalising", async () => {
    await renderHome();
    queue = [item("waiting", { video: video({ id: "other", webpage_url: "HTTPS://WWW.YOUTUBE.COM/watch?v=abc123//" }) })];
    await analyze();
    expect(await screen.findByRole("alert")).toHaveTextContent(vi.errors.duplicateQueueItem);
  });
});

describe("format and quality", () => {
  async function openPreview(initial: AppSettings | null = null) {
    const view = await renderHome(initial);
    await analyze();
    await screen.findByTestId("preview-card");
    return view;
  }

  it("lists the formats in capitals and the translated qualities", async () => {
    await openPreview();
    expect([...formatSelect().options].map((o) => [o.value, o.text])).toEqual([
      ["mp4", "MP4"],
      ["mp3", "MP3"],
      ["m4a", "M4A"],
    ]);
    expect([...qualitySelect().options].map((o) => [o.value, o.text])).toEqual([
      ["best", vi.quality.best],
      ["1080p", "1080p"],
      ["720p", "720p"],
      ["480p", "480p"],
    ]);
  });

  it("choosing MP3 after 1080p sets best, disables the selector; back to MP4 keeps best", async () => {
    await openPreview();
    await user().selectOptions(qualitySelect(), "1080p");
    await user().selectOptions(formatSelect(), "mp3");
    expect(qualitySelect()).toBeDisabled();
    expect([...qualitySelect().options].map((o) => [o.value, o.text])).toEqual([["best", vi.home.qualityAutoAudio]]);
    expect(screen.getByText(vi.home.qualityVideoOnlyHint)).toBeInTheDocument();
    await user().selectOptions(formatSelect(), "mp4");
    expect(qualitySelect()).toBeEnabled();
    expect(qualitySelect()).toHaveValue("best");
    expect(screen.queryByText(vi.home.qualityVideoOnlyHint)).not.toBeInTheDocument();
  });

  it("takes saved defaults m4a/720p without the audio rule and sends 720p", async () => {
    await openPreview(settings({ default_format: "m4a", default_quality: "720p" }));
    expect(formatSelect()).toHaveValue("m4a");
    expect(qualitySelect()).toBeDisabled();
    expect(qualitySelect()).toHaveDisplayValue(vi.home.qualityAutoAudio);
    await user().click(screen.getByRole("button", { name: vi.home.addToQueue }));
    expect(host.callsOf("add_to_queue")[0].args).toEqual({ video: video(), format: "m4a", quality: "720p" });
  });

  it("resets both selectors to newly saved defaults, also with a preview open", async () => {
    const view = await openPreview(settings());
    await user().selectOptions(qualitySelect(), "480p");
    view.rerender(<HomeView settings={settings({ default_format: "mp4", default_quality: "1080p" })} />);
    expect(qualitySelect()).toHaveValue("1080p");
    await user().selectOptions(qualitySelect(), "480p");
    // The same defaults saved again still win over the user's pick.
    view.rerender(<HomeView settings={settings({ default_format: "mp4", default_quality: "1080p" })} />);
    expect(qualitySelect()).toHaveValue("1080p");
  });

  it("adds the analysed video, clears the field and keeps the choices", async () => {
    await openPreview();
    await user().selectOptions(qualitySelect(), "720p");
    await user().click(screen.getByRole("button", { name: vi.home.addToQueue }));
    await waitFor(() => expect(screen.queryByTestId("preview-card")).not.toBeInTheDocument());
    expect(urlField()).toHaveValue("");
    expect(host.callsOf("add_to_queue")[0].args).toEqual({ video: video(), format: "mp4", quality: "720p" });
    await analyze();
    await screen.findByTestId("preview-card");
    expect(qualitySelect()).toHaveValue("720p");
  });

  it("shows, queues and keeps a stored format and quality outside the lists as themselves", async () => {
    await openPreview(settings({ default_format: "webm", default_quality: "4k" }));
    const shown = (select: HTMLSelectElement) => [select.value, select.selectedOptions[0]?.text];
    expect(shown(formatSelect())).toEqual(["webm", "webm"]);
    expect(shown(qualitySelect())).toEqual(["4k", "4k"]);
    expect([...formatSelect().options].map((o) => o.text)).toEqual(["MP4", "MP3", "M4A", "webm"]);
    await user().click(screen.getByRole("button", { name: vi.home.addToQueue }));
    expect(host.callsOf("add_to_queue")[0].args).toEqual({ video: video(), format: "webm", quality: "4k" });

    // Picking a listed value takes the place of the stored one, which leaves the list.
    await analyze();
    await screen.findByTestId("preview-card");
    await user().selectOptions(formatSelect(), "mp4");
    expect(shown(formatSelect())).toEqual(["mp4", "MP4"]);
    expect([...formatSelect().options].map((o) => o.value)).toEqual(["mp4", "mp3", "m4a"]);
    expect(shown(qualitySelect())).toEqual(["4k", "4k"]);
    await user().selectOptions(qualitySelect(), "720p");
    expect([...qualitySelect().options].map((o) => o.value)).toEqual(["best", "1080p", "720p", "480p"]);
    await user().click(screen.getByRole("button", { name: vi.home.addToQueue }));
    expect(host.callsOf("add_to_queue")[1].args).toEqual({ video: video(), format: "mp4", quality: "720p" });
  });

  it.each(["mp3", "m4a"])("keeps the three controls level when %s brings the hint", async (format) => {
    await openPreview();
    const row = screen.getByTestId("preview-controls");
    await user().selectOptions(formatSelect(), format);
    const hint = screen.getByTestId("quality-hint");
    expect(hint).toHaveTextContent(vi.home.qualityVideoOnlyHint);
    // The row lines its items up at their bottoms; the hint is out of the flow below the quality
    // selector's column, so that column ends where its selector ends, and the row leaves the
    // hint its line.
    expect(row).toHaveClass("items-end", "pb-5");
    expect(hint).toHaveClass("absolute", "top-full");
    const column = hint.parentElement!;
    expect(column).toHaveClass("relative");
    expect(column.parentElement).toBe(row);
    expect(column.lastElementChild).toBe(hint);
    expect(hint.previousElementSibling).toBe(qualitySelect());
    expect(formatSelect().parentElement!.parentElement).toBe(row);
    expect(screen.getByRole("button", { name: vi.home.addToQueue }).parentElement).toBe(row);
  });

  it("shows a failed add in the preview and keeps preview and link", async () => {
    host.handlers.add_to_queue = () => {
      throw hostError("Link này đã có trong vùng chờ hoặc đã tải trong phiên này.");
    };
    await openPreview();
    await user().click(screen.getByRole("button", { name: vi.home.addToQueue }));
    const preview = screen.getByTestId("preview-card");
    expect(await within(preview).findByText(vi.errors.duplicateQueueItem)).toBeInTheDocument();
    expect(urlField()).not.toHaveValue("");
  });
});

describe("focus", () => {
  it.each([
    ["a click on Analyse", "the format selector", "click", () => video()],
    ["Enter in the field", "the format selector", "enter", () => video()],
    ["a failed analysis", "the link field", "click", () => {
      throw hostError("Link không hợp lệ. Vui lòng kiểm tra lại URL.");
    }],
    ["a link already queued", "the link field", "click", () => video({ id: "queued" })],
  ] as const)("after %s goes to %s", async (_name, to, how, answer) => {
    host.handlers.analyze_video = answer;
    queue = [item("waiting", { video: video({ id: "queued", webpage_url: "" }) })];
    await renderHome();
    await user().type(urlField(), `https://youtu.be/x${how === "enter" ? "{Enter}" : ""}`);
    if (how === "click") await user().click(screen.getByRole("button", { name: vi.home.analyze }));
    await waitFor(() => expect(screen.getByRole("button", { name: vi.home.analyze })).toBeEnabled());
    await waitFor(() => expect(to === "the format selector" ? formatSelect() : urlField()).toHaveFocus());
  });

  it("stays where the user put it, or in the field being typed in, while an analysis runs", async () => {
    const replies = [deferred(), deferred()];
    let call = 0;
    host.handlers.analyze_video = () => replies[call++].promise;
    await renderHome();
    await pushQueue([item("waiting", { video: video({ id: "queued", webpage_url: "" }) })]);
    const start = screen.getByRole("button", { name: vi.home.startQueue });

    await analyze();
    act(() => start.focus());
    await act(async () => replies[0].resolve(video()));
    await screen.findByTestId("preview-card");
    expect(start).toHaveFocus();

    await user().type(urlField(), "{Enter}");
    await user().type(urlField(), "2");
    await act(async () => replies[1].resolve(video()));
    await screen.findByTestId("preview-card");
    expect(urlField()).toHaveFocus();
  });

  it.each([
    ["the next row's cross, over a row without one", "a", "c"],
    ["the link field after the last row", "c", null],
  ])("after a remove goes to %s", async (_name, removed, next) => {
    await renderHome();
    const list = [item("waiting", { id: "a" }), item("downloading", { id: "b" }), item("done", { id: "c" })];
    await pushQueue(list);
    const crossOf = (id: string) =>
      within(rows()[list.findIndex((i) => i.id === id)]).getByRole("button", { name: vi.home.removeFromQueue });
    const nextCross = next && crossOf(next);
    await user().click(crossOf(removed));
    expect(host.callsOf("remove_from_queue")[0].args).toEqual({ id: removed });
    await pushQueue(list.filter((i) => i.id !== removed));
    expect(nextCross ?? urlField()).toHaveFocus();
  });

  it.each([
    ["the link field when nothing waits", [item("canceled", { id: "a" })], "link"],
    ["Start when something still waits", [item("canceled", { id: "a" }), item("waiting", { id: "b" })], "start"],
  ])("goes from Cancel to %s once the run has ended", async (_name, after, to) => {
    await renderHome();
    await pushQueue([item("downloading", { id: "a" }), ...after.slice(1)]);
    const cancel = screen.getByRole("button", { name: vi.home.cancelDownload });
    await user().click(cancel);
    expect(host.callsOf("cancel_download")).toHaveLength(1);
    await pushQueue(after);
    expect(screen.queryByRole("button", { name: vi.home.cancelDownload })).not.toBeInTheDocument();
    const start = screen.getByRole("button", { name: vi.home.startQueue });
    await waitFor(() => expect(to === "link" ? urlField() : start).toHaveFocus());
  });

  it("is left where the user moved it when a run ends", async () => {
    await renderHome();
    const done = item("done", { id: "d", output_path: "/tmp/d.mp4" });
    await pushQueue([item("downloading", { id: "a" }), done]);
    const open = screen.getByRole("button", { name: vi.home.openFolder });
    act(() => open.focus());
    await pushQueue([item("canceled", { id: "a" }), done]);
    expect(open).toHaveFocus();
  });

  it("goes back to the link field after an add", async () => {
    await renderHome();
    await analyze();
    await user().click(await screen.findByRole("button", { name: vi.home.addToQueue }));
    await waitFor(() => expect(screen.queryByTestId("preview-card")).not.toBeInTheDocument());
    expect(urlField()).toHaveFocus();
  });

  it.each([
    ["the read after the answer", true],
    ["a later read", false],
  ])("goes to Cancel once %s shows the item downloading", async (_name, atOnce) => {
    await renderHome();
    await pushQueue([item("waiting", { id: "w" })]);
    queue = [item(atOnce ? "downloading" : "waiting", { id: "w" })];
    await user().click(screen.getByRole("button", { name: vi.home.startQueue }));
    await waitFor(() => expect(host.callsOf("get_queue")).toHaveLength(3));
    if (!atOnce) {
      await waitFor(() => expect(screen.getByRole("button", { name: vi.home.startQueue })).toHaveFocus());
      await pushQueue([item("downloading", { id: "w" })]);
    }
    const cancel = await screen.findByRole("button", { name: vi.home.cancelDownload });
    await waitFor(() => expect(cancel).toHaveFocus());
  });

  it("goes back to Start after a failed start", async () => {
    host.handlers.start_queue = () => {
      throw hostError("yt-dlp chưa sẵn sàng.");
    };
    await renderHome();
    await pushQueue([item("waiting")]);
    const start = screen.getByRole("button", { name: vi.home.startQueue });
    await user().click(start);
    await waitFor(() => expect(start).toBeEnabled());
    expect(start).toHaveFocus();
  });

  it("stays where the user put it while the start goes on", async () => {
    const answer = deferred<null>();
    host.handlers.start_queue = () => answer.promise;
    await renderHome();
    await pushQueue([item("waiting", { id: "w" })]);
    await user().click(screen.getByRole("button", { name: vi.home.startQueue }));
    await user().click(urlField());
    queue = [item("downloading", { id: "w" })];
    await act(async () => answer.resolve(null));
    await screen.findByRole("button", { name: vi.home.cancelDownload });
    expect(urlField()).toHaveFocus();
  });
});

describe("queue card", () => {
  it("starts empty and reads the queue at mount", async () => {
    await renderHome();
    expect(screen.getByText(vi.home.emptyQueue)).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: `${vi.home.queueTitle} (0)` })).toBeInTheDocument();
    expect(screen.queryByTestId("queue-log-card")).not.toBeInTheDocument();
    expect(host.callsOf("get_queue")).toHaveLength(1);
  });

  it("counts every item and disables start when nothing waits", async () => {
    await renderHome();
    await pushQueue([item("done", { id: "a" }), item("error", { id: "b" }), item("canceled", { id: "c" })]);
    expect(screen.getByRole("heading", { name: `${vi.home.queueTitle} (3)` })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: vi.home.startQueue })).toBeDisabled();
    await pushQueue([item("waiting")]);
    await user().click(screen.getByRole("button", { name: vi.home.startQueue }));
    expect(host.callsOf("start_queue")).toHaveLength(1);
  });

  it("keeps start disabled from the press until the answer and the read after it", async () => {
    await renderHome();
    await pushQueue([item("waiting", { id: "w" })]);
    const answer = deferred<null>();
    const read = deferred<QueueItem[]>();
    host.handlers.start_queue = () => answer.promise;
    host.handlers.get_queue = () => read.promise;
    const start = screen.getByRole("button", { name: vi.home.startQueue });
    await user().click(start);
    expect(start).toBeDisabled();
    await user().click(start);
    expect(host.callsOf("start_queue")).toHaveLength(1);
    const readsBefore = host.callsOf("get_queue").length;
    await act(async () => answer.resolve(null));
    expect(host.callsOf("get_queue")).toHaveLength(readsBefore + 1);
    // Answered, but the list still shows the item waiting until the read comes.
    expect(start).toBeDisabled();
    await act(async () => read.resolve([item("downloading", { id: "w" })]));
    expect(screen.getByRole("button", { name: vi.home.processing })).toBeDisabled();
    expect(host.callsOf("start_queue")).toHaveLength(1);
  });

  it("takes a second press in the same moment as the first one", async () => {
    await renderHome();
    await pushQueue([item("waiting")]);
    const start = screen.getByRole("button", { name: vi.home.startQueue });
    // Both clicks before React draws the button again.
    await act(async () => {
      start.click();
      start.click();
    });
    expect(host.callsOf("start_queue")).toHaveLength(1);
  });

  it("gives start back at the answer of a failed start", async () => {
    const answer = deferred<null>();
    host.handlers.start_queue = () => answer.promise;
    await renderHome();
    await pushQueue([item("waiting")]);
    const start = screen.getByRole("button", { name: vi.home.startQueue });
    await user().click(start);
    expect(start).toBeDisabled();
    await act(async () => answer.reject(hostError("Không có item nào trong vùng chờ.")));
    expect(start).toBeEnabled();
    await user().click(start);
    expect(host.callsOf("start_queue")).toHaveLength(2);
  });

  it("shows cancel and a disabled processing button while downloading", async () => {
    await renderHome();
    await pushQueue([item("downloading"), item("waiting")]);
    expect(screen.getByRole("button", { name: vi.home.processing })).toBeDisabled();
    await user().click(screen.getByRole("button", { name: vi.home.cancelDownload }));
    expect(host.callsOf("cancel_download")).toHaveLength(1);
  });

  it.each<[QueueStatus, boolean]>([
    ["waiting", true],
    ["downloading", false],
    ["merging", false],
    ["converting", false],
    ["done", true],
    ["error", true],
    ["canceled", true],
  ])("a %s row has a remove button: %s", async (status, removable) => {
    await renderHome();
    await pushQueue([item(status, { id: "row" })]);
    const remove = screen.queryByRole("button", { name: vi.home.removeFromQueue });
    expect(!!remove).toBe(removable);
    expect(screen.getByTestId("status-badge")).toHaveTextContent(vi.status[status]);
    if (remove) {
      await user().click(remove);
      expect(host.callsOf("remove_from_queue")[0].args).toEqual({ id: "row" });
    }
  });

  it("offers the folder of a done item with an output path", async () => {
    await renderHome();
    await pushQueue([item("done", { id: "a", output_path: "/tmp/a.mp4" }), item("done", { id: "b" })]);
    const open = screen.getAllByRole("button", { name: vi.home.openFolder });
    expect(open).toHaveLength(1);
    expect(open[0]).toHaveAttribute("title", vi.home.openFolder);
    await user().click(open[0]);
    expect(host.callsOf("open_file_location")[0].args).toEqual({ path: "/tmp/a.mp4" });
  });

  it("shows the host's own error text and the chip of format and quality", async () => {
    await renderHome();
    await pushQueue([item("error", { format: "m4a", quality: "720p", error_message: "yt-dlp kết thúc với mã lỗi." })]);
    const row = rows()[0];
    expect(within(row).getByText("yt-dlp kết thúc với mã lỗi.")).toHaveClass("text-red-400");
    expect(within(row).getByText("M4A 720p")).toBeInTheDocument();
  });

  it.each([
    ["no thumbnail and no duration", { thumbnail: "", duration: null }, false, "--:--"],
    ["a thumbnail and a zero duration", { duration: 0 }, true, "--:--"],
    ["a thumbnail and a duration", { duration: 65.5 }, true, "1:05"],
  ])("draws a row with %s", async (_name, fields, hasImage, duration) => {
    await renderHome();
    await pushQueue([item("waiting", { video: video(fields) })]);
    const row = rows()[0];
    expect(row.querySelector("img")?.getAttribute("src") ?? null).toBe(hasImage ? video().thumbnail : null);
    expect(row).toHaveTextContent(`Sample channel - ${duration}`);
  });

  it("draws a status without a text under its own name in neutral colours", async () => {
    await renderHome();
    await pushQueue([item("paused" as QueueStatus)]);
    expect(screen.getByTestId("status-badge")).toHaveTextContent("paused");
    expect(screen.getByTestId("status-badge")).toHaveClass("bg-slate-800", "text-slate-400");
  });

  it("ignores failed removals, cancels and reads", async () => {
    await renderHome();
    await pushQueue([item("waiting")]);
    host.handlers.remove_from_queue = () => {
      throw hostError("Chỉ có thể xoá item đang chờ, đã xong, hoặc đã lỗi.");
    };
    host.handlers.get_queue = () => {
      throw hostError("Lock error: x");
    };
    await user().click(screen.getByRole("button", { name: vi.home.removeFromQueue }));
    await act(async () => host.emit("queue-updated", null));
    expect(rows()).toHaveLength(1);
    expect(screen.queryByText(/Lỗi/)).not.toBeInTheDocument();
  });

  it("says why a start failed, in the queue card without a preview and in the preview with one", async () => {
    host.handlers.start_queue = () => {
      throw hostError("yt-dlp chưa sẵn sàng.");
    };
    await renderHome();
    await pushQueue([item("waiting", { video: video({ id: "queued", webpage_url: "https://q" }) })]);
    await user().click(screen.getByRole("button", { name: vi.home.startQueue }));
    expect(await within(screen.getByTestId("queue-card")).findByText(vi.errors.ytdlpNotReady)).toBeInTheDocument();
    await analyze();
    await screen.findByTestId("preview-card");
    expect(screen.queryByText(vi.errors.ytdlpNotReady)).not.toBeInTheDocument();
    await user().click(screen.getByRole("button", { name: vi.home.startQueue }));
    expect(await within(screen.getByTestId("preview-card")).findByText(vi.errors.ytdlpNotReady)).toBeInTheDocument();
    expect(within(screen.getByTestId("queue-card")).queryByText(vi.errors.ytdlpNotReady)).not.toBeInTheDocument();
    host.handlers.start_queue = () => null;
    await user().click(screen.getByRole("button", { name: vi.home.startQueue }));
    await waitFor(() => expect(screen.queryByText(vi.errors.ytdlpNotReady)).not.toBeInTheDocument());
  });
});

describe("progress events", () => {
  const progress = (fields: Record<string, unknown>) => ({
    task_id: "dl",
    stage: "downloading",
    percent: null,
    speed: null,
    eta: null,
    message: null,
    ...fields,
  });
  const progressLine = () => screen.getByTestId("progress-line");
  const emitProgress = (fields: Record<string, unknown>) => act(async () => host.emit("download-progress", progress(fields)));

  async function downloading() {
    await renderHome();
    await pushQueue([item("downloading", { id: "dl" }), item("waiting", { id: "w" })]);
    expect(within(progressLine()).getByText("0.0%")).toBeInTheDocument();
  }

  it("sets percent, speed and eta", async () => {
    await downloading();
    await emitProgress({ percent: 42, speed: "1.50MiB/s", eta: "00:10" });
    expect(within(progressLine()).getByText("42.0%")).toBeInTheDocument();
    expect(progressLine()).toHaveTextContent("1.50MiB/s");
    expect(progressLine()).toHaveTextContent("ETA 00:10");
  });

  it("keeps bar, speed and eta when the event carries nulls", async () => {
    await downloading();
    await emitProgress({ percent: 57.25, speed: "2MiB/s", eta: "00:05" });
    await emitProgress({ stage: "merging", message: "[Merger] x" });
    expect(within(progressLine()).getByText("57.3%")).toBeInTheDocument();
    expect(progressLine()).toHaveTextContent("2MiB/s");
    expect(progressLine()).toHaveTextContent("ETA 00:05");
    // A stage never changes the status the host stored.
    expect(screen.getAllByTestId("status-badge")[0]).toHaveTextContent(vi.status.downloading);
  });

  it("takes a percent of 0", async () => {
    await downloading();
    await emitProgress({ percent: 30 });
    await emitProgress({ percent: 0 });
    expect(within(progressLine()).getByText("0.0%")).toBeInTheDocument();
  });

  it("changes nothing for an unknown id", async () => {
    await downloading();
    await act(async () => host.emit("download-progress", progress({ task_id: "nope", percent: 99 })));
    expect(within(progressLine()).getByText("0.0%")).toBeInTheDocument();
    expect(rows()).toHaveLength(2);
  });

  it("patches the list as it stands after a later read", async () => {
    await downloading();
    await emitProgress({ percent: 10 });
    await pushQueue([item("downloading", { id: "dl" }), item("waiting", { id: "w" }), item("waiting", { id: "new" })]);
    await emitProgress({ percent: 20 });
    expect(rows()).toHaveLength(3);
    expect(within(progressLine()).getByText("20.0%")).toBeInTheDocument();
  });

  it("a done stage leaves the row's progress line until the next read shows it done", async () => {
    await downloading();
    await emitProgress({ stage: "done", percent: 100 });
    expect(within(progressLine()).getByText("100.0%")).toBeInTheDocument();
    expect(screen.getAllByTestId("status-badge")[0]).toHaveTextContent(vi.status.downloading);
    await pushQueue([item("done", { id: "dl", progress: 100 }), item("waiting", { id: "w" })]);
    expect(screen.queryByTestId("progress-line")).not.toBeInTheDocument();
  });

  it("a done stage alone ends processing when no item is downloading any more", async () => {
    await renderHome();
    await pushQueue([item("downloading", { id: "dl" }), item("waiting", { id: "w" })]);
    queue = [item("done", { id: "dl" }), item("waiting", { id: "w", video: video({ id: "w", webpage_url: "https://w" }) })];
    host.handlers.analyze_video = () => video({ id: "fresh", webpage_url: "https://fresh" });
    await analyze();
    await screen.findByTestId("preview-card");
    // Busy from the earlier read still holds the buttons.
    expect(screen.getByRole("button", { name: vi.home.processing })).toBeDisabled();
    await emitProgress({ stage: "done", percent: 100 });
    expect(screen.queryByRole("button", { name: vi.home.cancelDownload })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: vi.home.startQueue })).toBeEnabled();
  });
});

describe("queue log", () => {
  it("starts closed, lists one line per item with the status text and tooltip", async () => {
    await renderHome();
    await pushQueue([
      item("done", { id: "a", video: video({ webpage_url: "https://a", title: "A" }) }),
      item("error", { id: "b", video: video({ webpage_url: "https://b", title: "B" }) }),
      item("waiting", { id: "c", video: video({ webpage_url: "https://c", title: "C" }) }),
    ]);
    expect(screen.queryAllByTestId("queue-log-line")).toHaveLength(0);
    await user().click(screen.getByRole("button", { name: vi.home.showQueueLog }));
    const lines = screen.getAllByTestId("queue-log-line");
    expect(lines.map((l) => l.textContent)).toEqual([
      `https://a : A : ${vi.status.done}`,
      `https://b : B : ${vi.status.error}`,
      `https://c : C : ${vi.status.waiting}`,
    ]);
    expect(lines[0]).toHaveAttribute("title", `https://a : A : ${vi.status.done}`);
    expect(within(lines[0]).getByText(vi.status.done)).toHaveClass("text-emerald-400");
    expect(within(lines[1]).getByText(vi.status.error)).toHaveClass("text-red-400");
    expect(within(lines[2]).getByText(vi.status.waiting)).toHaveClass("text-amber-400");
    await user().click(screen.getByRole("button", { name: vi.home.hideQueueLog }));
    expect(screen.queryAllByTestId("queue-log-line")).toHaveLength(0);
  });
});

describe("subscriptions", () => {
  it("subscribes to the two events only", async () => {
    await renderHome();
    const events = host.callsOf("plugin:event|listen").map((c) => c.args.event);
    expect(events.sort()).toEqual(["download-progress", "queue-updated"]);
    expect(host.callsOf("plugin:event|listen")[0].args.target).toBe("any");
  });

  it("stops both at unmount", async () => {
    const view = await renderHome();
    view.unmount();
    await waitFor(() => expect(host.callsOf("plugin:event|unlisten")).toHaveLength(2));
    expect(host.listenerCount("queue-updated")).toBe(0);
    expect(host.listenerCount("download-progress")).toBe(0);
  });

  it("stops a subscription that was still pending at unmount once it answers", async () => {
    const open = host.holdListens();
    const view = render(<HomeView settings={null} />);
    view.unmount();
    expect(host.callsOf("plugin:event|unlisten")).toHaveLength(0);
    await act(async () => open());
    await waitFor(() => expect(host.callsOf("plugin:event|unlisten")).toHaveLength(2));
    expect(host.listenerCount("queue-updated")).toBe(0);
    expect(host.listenerCount("download-progress")).toBe(0);
  });
});

describe("long texts", () => {
  it("end in an ellipsis with the whole text as tooltip, and a row's error breaks", async () => {
    const title = "T".repeat(300);
    const channel = "C".repeat(120);
    const error = "E".repeat(300);
    host.handlers.analyze_video = () => video({ title, channel });
    await renderHome();
    await pushQueue([item("error", { video: video({ id: "old", title, channel, duration: 5 }), error_message: error })]);
    const row = rows()[0];
    expect(within(row).getByText(title)).toHaveAttribute("title", title);
    const byline = within(row).getByTestId("byline");
    expect(byline).toHaveTextContent(`${channel} - 0:05`);
    expect(byline).toHaveAttribute("title", `${channel} - 0:05`);
    expect(byline).toHaveClass("truncate");
    expect(within(row).getByText(error)).toHaveClass("break-words");
    await analyze();
    const preview = await screen.findByTestId("preview-card");
    expect(within(preview).getByRole("heading")).toHaveAttribute("title", title);
    expect(within(preview).getByText(channel)).toHaveAttribute("title", channel);
  });
});

describe("text direction", () => {
  it("lets an Arabic title and channel set their own direction and keeps the byline's order", async () => {
    const arabic = { title: "عنوان الاختبار", channel: "قناة الاختبار", duration: 8 };
    host.handlers.analyze_video = () => video(arabic);
    await renderHome();
    await pushQueue([item("waiting", { video: video({ id: "queued", webpage_url: "", ...arabic }) })]);
    const row = rows()[0];
    expect(within(row).getByText(arabic.title)).toHaveAttribute("dir", "auto");
    // Channel, then duration, each isolated inside a line that keeps the page's direction, so
    // that the duration's digits are not drawn into the channel's right-to-left run.
    const byline = within(row).getByTestId("byline");
    expect(byline).not.toHaveAttribute("dir");
    expect([...byline.querySelectorAll("bdi")].map((part) => part.textContent)).toEqual([arabic.channel, "0:08"]);
    expect(byline).toHaveTextContent(`${arabic.channel} - 0:08`);
    await user().click(screen.getByRole("button", { name: vi.home.showQueueLog }));
    expect(screen.getByTestId("queue-log-line").querySelector("bdi")).toHaveTextContent(arabic.title);

    await analyze("https://www.youtube.com/watch?v=arabic");
    const preview = await screen.findByTestId("preview-card");
    expect(within(preview).getByRole("heading", { name: arabic.title })).toHaveAttribute("dir", "auto");
    expect(within(preview).getByText(arabic.channel)).toHaveAttribute("dir", "auto");
  });
});
