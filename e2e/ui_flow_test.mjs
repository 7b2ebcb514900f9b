// A user's way through the real program's page, with the real yt-dlp and ffmpeg against a
// video page served on 127.0.0.1: settings, analysis, preview, queue, download with its
// progress bar, one download at a time after two presses of Start, the folder button, removal,
// the language switch and a very long title in the smallest window. Started by e2e/run.sh,
// which owns the display, the driver, the fake file manager on PATH and the clean-up.
import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";

import { makeMedia, serveSite } from "./media_site.mjs";
import {
  checker,
  childrenOf,
  programPid,
  newSession,
  options,
  running,
  sleep,
  waitFor,
  wd,
} from "./webdriver.mjs";

const program = options.program;
const out = options.out;
const work = options.work;
const downloads = join(work, "downloads");
const calls = options.calls;
const ffmpeg = join(options.tools, "ffmpeg");

const VIDEO = { id: "e2e-clip", title: "Vòng lặp, e2e", channel: "Kênh e2e", seconds: 6 };
// Queued behind VIDEO, so that a second download has something to take.
const NEXT = { id: "e2e-next", title: "Tiếp theo, e2e", channel: "Kênh e2e", seconds: 6 };
// Names without a single break opportunity: 300 and 120 characters.
const LONG = {
  id: "e2e-long",
  title: "VòngLặpDài".repeat(30),
  channel: "KênhRấtDài".repeat(12),
  seconds: 6,
};
const TEMPLATE = "%(title)s [%(id)s].%(ext)s";
const FILE = join(downloads, "Vòng lặp, e2e [e2e-clip].mp4");
const NEXT_FILE = join(downloads, "Tiếp theo, e2e [e2e-next].mp4");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

let session;
const s = (path) => `/session/${session}${path}`;

// Runs `body` in the page; its result comes back as JSON (elements as references).
const inPage = (body, ...args) => wd("POST", s("/execute/sync"), { script: body, args });

// Elements by XPath, so that controls are found by their visible texts.
// A node that React replaces while the driver collects it comes back as stale: asked again.
async function all(xpath) {
  for (let attempt = 0; ; ++attempt) {
    try {
      return (await wd("POST", s("/elements"), { using: "xpath", value: xpath })).map(
        (e) => e[ELEMENT],
      );
    } catch (e) {
      if (attempt === 5 || !e.message.includes("stale element")) throw e;
      await sleep(50);
    }
  }
}
const one = (xpath, what = xpath) =>
  waitFor(what, async () => (await all(xpath))[0]).then((id) => ({ [ELEMENT]: id }));
const absent = (xpath, what = xpath) =>
  waitFor(`${what} to go`, async () => (await all(xpath)).length === 0);
const byTestId = (id) => `//*[@data-testid="${id}"]`;
const button = (text) => `//button[normalize-space()="${text}"]`;
const labelled = (label) => `//button[@aria-label="${label}"]`;

const click = async (element) => wd("POST", s(`/element/${element[ELEMENT]}/click`), {});
const type = async (element, text) => wd("POST", s(`/element/${element[ELEMENT]}/value`), { text });
// The text as written in the page: the driver's own element text leaves out clipped text
// (the row's truncated title).
const textOf = (element) =>
  inPage(`return arguments[0].textContent.replace(/\\s+/g, " ").trim();`, element);
const valueOf = (element) => inPage("return arguments[0].value;", element);

// The field that a label names through its `for`.
const field = (label) =>
  one(`//label[normalize-space()="${label}"]`, `the label ${label}`).then((l) =>
    inPage("return document.getElementById(arguments[0].htmlFor);", l),
  );

async function screenshot(name) {
  const png = Buffer.from(await wd("GET", s("/screenshot")), "base64");
  if (png.subarray(1, 4).toString() !== "PNG") throw new Error("not a PNG");
  writeFileSync(join(out, name), png);
  console.log(`      ${join(out, name)}`);
}

const { results, check, finish } = checker(async (e) => {
  await screenshot("ui-failure.png").catch(() => {});
  // Each step builds on the one before.
  throw e;
});


// The yt-dlp processes that the program runs now.
const ytdlpRuns = () =>
  childrenOf(programPid(options["driver-pid"], program)).filter((pid) => {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      return running(pid) && args.some((a) => a.endsWith("/yt-dlp"));
    } catch {
      return false;
    }
  });

// The calls that the fake dbus-send and xdg-open recorded: [name, ...arguments] each.
const recordedCalls = () =>
  existsSync(calls)
    ? readFileSync(calls, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => line.split("\t"))
    : [];

mkdirSync(out, { recursive: true });
mkdirSync(downloads, { recursive: true });
makeMedia(ffmpeg, join(work, "site"), VIDEO.seconds);
// Slow segments, seven for the video and seven for the audio, so the bar is seen at several
// places; held after the fifth until the screenshot is taken.
const site = await serveSite(join(work, "site"), {
  segmentDelayMs: 250,
  holdAfter: 5,
  holdMs: 20000,
  videos: [VIDEO, NEXT, LONG],
});
const link = `${site.base}/${VIDEO.id}.html`;

// Written while the program is not running; the panel's folder field only takes a picked folder.
writeFileSync(
  join(options.data, "config.json"),
  JSON.stringify(
    {
      download_dir: downloads,
      default_format: "mp4",
      default_quality: "best",
      auto_update_ytdlp: false,
      filename_template: "%(title)s.%(ext)s",
      check_app_update_on_startup: false,
    },
    null,
    2,
  ),
);

try {
  session = await newSession(program).catch((e) => {
    // What the driver had started, for a session that never came.
    const started = childrenOf(options["driver-pid"]).map((pid) => {
      try {
        return `${pid} ${readlinkSync(`/proc/${pid}/exe`)} ${running(pid) ? "running" : "ended"}`;
      } catch {
        return `${pid} gone`;
      }
    });
    throw new Error(`${e.message}; the driver's processes: ${started.join(", ") || "none"}`);
  });
  console.log(`ok    session ${session}`);

  await check("the page starts in Vietnamese with its tools ready", async () => {
    await waitFor("the page", () =>
      inPage("return document.readyState === 'complete' && !!document.querySelector('header');"),
    );
    const chip = await one(`${byTestId("tool-status")}[@data-ready="true"]`, "the tools");
    equal(await textOf(chip), "sẵn sàng", "tool status");
    await one(`//button[normalize-space()="VI"][@aria-pressed="true"]`, "VI pressed");
    const empty = "Chưa có video nào trong vùng chờ. Dán link YouTube vào ô trên để bắt đầu.";
    await one(`//p[normalize-space()="${empty}"]`, "the empty queue text");
  });

  await check("the settings panel shows config.json and saves a new template", async () => {
    await click(await one(labelled("Cài đặt")));
    await one(byTestId("settings-panel"));
    equal(await valueOf(await field("Thư mục tải xuống mặc định")), downloads, "download folder");
    const template = await field("Mẫu tên file tải xuống");
    equal(await valueOf(template), "%(title)s.%(ext)s", "template before");
    // Select all, then type over it (in two calls: the driver drops text typed after a
    // released modifier in the same call).
    await type(template, "\uE009a\uE000");
    await type(template, TEMPLATE);
    equal(await valueOf(template), TEMPLATE, "template typed");
    await click(await one(button("Lưu cài đặt")));
    const message = await one(
      `${byTestId("form-message")}[@data-saved="true"]`,
      "the saved message",
    );
    equal(await textOf(message), "Đã lưu cài đặt.", "form message");
    const stored = JSON.parse(readFileSync(join(options.data, "config.json"), "utf8"));
    equal([stored.filename_template, stored.download_dir], [TEMPLATE, downloads], "config.json");

    await click(await one(button("Quay lại")));
    await absent(byTestId("settings-overlay"), "the overlay");
    await click(await one(labelled("Cài đặt")));
    await one(byTestId("settings-panel"));
    equal(await valueOf(await field("Mẫu tên file tải xuống")), TEMPLATE, "template reopened");
    equal((await all(byTestId("form-message"))).length, 0, "no message in a new panel");
    await screenshot("settings.png");
    await click(await one(button("Quay lại")));
    await absent(byTestId("settings-overlay"), "the overlay");
  });

  await check("analysing the link shows its preview", async () => {
    await type(await one(byTestId("url-input")), link);
    await click(await one(button("Phân tích")));
    const card = await one(byTestId("preview-card"), "the preview");
    await waitFor("the thumbnail", () =>
      inPage(`return arguments[0].querySelector("img").complete;`, card),
    );
    const preview = await inPage(
      `const card = arguments[0];
       const image = card.querySelector("img");
       return { title: card.querySelector("h2").textContent, text: card.innerText,
                src: image.src, loaded: image.complete && image.naturalWidth,
                selects: [...card.querySelectorAll("select")].map((s) => s.value) };`,
      card,
    );
    equal(preview.title, VIDEO.title, "title");
    if (!preview.text.includes(VIDEO.channel)) throw new Error(`no channel in ${preview.text}`);
    if (!preview.text.includes("0:06")) throw new Error(`no duration in ${preview.text}`);
    equal([preview.src, preview.loaded], [`${site.base}/thumb.jpg`, 320], "thumbnail");
    equal(preview.selects, ["mp4", "best"], "the saved defaults");
  });

  await check("the preview's three controls stay level whatever the format", async () => {
    const choose = async (format) => {
      await click(await one(`${byTestId("preview-card")}//option[@value="${format}"]`));
      await waitFor(`${format} chosen`, () =>
        inPage(
          `return document.querySelector("[data-testid=preview-card] select").value === arguments[0];`,
          format,
        ),
      );
    };
    // The bottoms of the format and quality selectors and of the add button, and where the
    // hint stands against them and against the card.
    const measure = () =>
      inPage(`const card = document.querySelector("[data-testid=preview-card]");
        const [format, quality] = card.querySelectorAll("select");
        const add = [...card.querySelectorAll("button")]
          .find((b) => b.textContent === "+ Thêm vào vùng chờ");
        const bottoms = [format, quality, add].map((e) => e.getBoundingClientRect().bottom);
        const hint = [...card.querySelectorAll("p")]
          .find((p) => p.textContent === "Chất lượng chỉ áp dụng cho tải video.")?.getBoundingClientRect();
        const cardBottom = card.getBoundingClientRect().bottom;
        const left = quality.getBoundingClientRect().left;
        return { bottoms, hint: hint && [hint.top, hint.left, hint.bottom, left], card: cardBottom };`);
    for (const format of ["mp3", "m4a", "mp4"]) {
      await choose(format);
      const { bottoms, hint, card } = await measure();
      if (Math.max(...bottoms) - Math.min(...bottoms) > 0.5)
        throw new Error(`${format}: bottoms ${bottoms.join(", ")}`);
      if (format === "mp4") {
        if (hint) throw new Error("a hint with MP4");
        continue;
      }
      // Under the quality selector, inside the card.
      const [top, left, bottom, qualityLeft] = hint ?? [];
      if (!hint || top < bottoms[1] || Math.abs(left - qualityLeft) > 0.5 || bottom > card)
        throw new Error(`${format}: hint ${hint} under ${bottoms[1]} in a card ending at ${card}`);
      if (format === "m4a") await screenshot("preview-controls.png");
    }
  });

  await check("the chosen quality and the added row", async () => {
    await click(await one(`${byTestId("preview-card")}//option[@value="720p"]`));
    await waitFor("720p chosen", () =>
      inPage(
        `return document.querySelectorAll("[data-testid=preview-card] select")[1].value === "720p";`,
      ),
    );
    await click(await one(button("+ Thêm vào vùng chờ")));
    await absent(byTestId("preview-card"), "the preview");
    const row = await one(byTestId("queue-item"), "the row");
    equal(await valueOf(await one(byTestId("url-input"))), "", "the link field");
    equal(
      await inPage(`return document.activeElement.dataset.testid ?? document.activeElement.tagName;`),
      "url-input",
      "the focus after the add",
    );
    const text = await textOf(row);
    for (const part of [VIDEO.title, `${VIDEO.channel} - 0:06`, "MP4 720p", "Đang chờ"])
      if (!text.includes(part)) throw new Error(`row without ${part}: ${text}`);
    await one(`//h2[normalize-space()="Vùng chờ (1)"]`);
  });

  await check("a second link waits behind the first", async () => {
    await type(await one(byTestId("url-input")), `${site.base}/${NEXT.id}.html`);
    await click(await one(button("Phân tích")));
    await one(byTestId("preview-card"), "the preview");
    await click(await one(button("+ Thêm vào vùng chờ")));
    await one(`//h2[normalize-space()="Vùng chờ (2)"]`);
  });

  await check("two presses of Start run one download, the other after it", async () => {
    // Every change of the bar, seen from inside the page.
    await inPage(`window.e2eBar = [];
      window.e2eTimer = setInterval(() => {
        const line = document.querySelector("[data-testid=progress-line]");
        if (!line) return;
        const seen = { width: line.querySelector(":scope > div > div").style.width,
                       text: line.querySelector("span").textContent };
        const last = window.e2eBar[window.e2eBar.length - 1];
        if (!last || last.width !== seen.width || last.text !== seen.text) window.e2eBar.push(seen);
      }, 20);
      return null;`);
    const startedAt = site.requests.length;
    // Two presses in a row, one input sequence as a quick double click makes it.
    const start = await one(button("Bắt đầu tải"));
    const press = [
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    await wd("POST", s("/actions"), {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", origin: start, x: 0, y: 0 }, ...press, ...press],
        },
      ],
    });
    await wd("DELETE", s("/actions"));
    await waitFor(
      "the bar part way",
      // Where the held segments stop the video stream, a little before half way.
      () =>
        inPage(`const last = window.e2eBar[window.e2eBar.length - 1];
          return !!document.querySelector("[data-testid=progress-line]") && !!last &&
            parseFloat(last.text) >= 40 && parseFloat(last.text) < 100;`),
      60000,
    ).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await inPage("return window.e2eBar;"))}`);
    });
    const badges = () =>
      inPage(`return [...document.querySelectorAll("[data-testid=status-badge]")]
        .map((b) => b.textContent.trim());`);
    equal(await badges(), ["Đang tải", "Đang chờ"], "badges while the first downloads");
    // By the time the first is held part way, a download beside it would have started and
    // asked for its page.
    equal(ytdlpRuns().length, 1, "yt-dlp processes");
    const asked = site.requests.slice(startedAt);
    if (asked.includes(`/${NEXT.id}.html`)) throw new Error(`the second ran beside: ${asked}`);
    await one(button("Hủy tải"));
    await waitFor("the focus on Cancel", () =>
      inPage(`return document.activeElement.textContent.trim() === "Hủy tải";`),
    );
    await one(`//button[normalize-space()="Đang xử lý..."][@disabled]`);
    await screenshot("home-downloading.png");
    const releasedAt = site.requests.length;
    site.release();

    await waitFor(
      "both rows done",
      async () => JSON.stringify(await badges()) === JSON.stringify(["Xong", "Xong"]),
      90000,
    );
    if (!site.requests.slice(releasedAt).includes(`/${NEXT.id}.html`))
      throw new Error("the second link was not downloaded after the first");
    await inPage("clearInterval(window.e2eTimer); return null;");
    const bar = await inPage("return window.e2eBar;");
    const percents = bar.map((b) => parseFloat(b.text));
    // The bar is as wide as its text says (the text has one decimal).
    for (const b of bar)
      if (Math.abs(parseFloat(b.width) - parseFloat(b.text)) > 0.05 || !b.width.endsWith("%"))
        throw new Error(`bar ${b.width} beside ${b.text}`);
    if (new Set(percents).size < 3 || !percents.some((p) => p > 0 && p < 100))
      throw new Error(`the bar hardly moved: ${JSON.stringify(bar)}`);
    await absent(byTestId("progress-line"), "the progress line");
    await absent(button("Hủy tải"), "the cancel button");
    await one(`${button("Bắt đầu tải")}[@disabled]`);
    console.log(`      ${bar.length} bar positions: ${percents.join(" ")}`);
    // The second row goes; its file stays beside the first.
    const removes = await all(labelled("Xóa khỏi vùng chờ"));
    await click({ [ELEMENT]: removes[1] });
    await one(`//h2[normalize-space()="Vùng chờ (1)"]`);
  });

  await check("the file is where the settings say, at the chosen quality", async () => {
    equal(
      readdirSync(downloads).sort(),
      [NEXT_FILE, FILE].map((f) => f.slice(downloads.length + 1)),
      "download folder",
    );
    let probe = "";
    try {
      execFileSync(ffmpeg, ["-hide_banner", "-i", FILE], { stdio: "pipe", encoding: "utf8" });
    } catch (e) {
      probe = e.stderr; // no output file named: ffmpeg ends with an error after its report
    }
    if (!/Video: h264.* 1280x720/.test(probe) || !/Audio: aac/.test(probe))
      throw new Error(`streams: ${probe}`);
  });

  await check("the queue log names the link, title and status", async () => {
    await click(await one(button("Hiện nhật ký")));
    equal(
      await textOf(await one(byTestId("queue-log-line"))),
      `${link} : ${VIDEO.title} : Xong`,
      "log line",
    );
    await click(await one(button("Ẩn nhật ký")));
    await absent(byTestId("queue-log-line"));
  });

  await check("English and back to Vietnamese", async () => {
    await click(await one(button("EN")));
    await one(`//button[normalize-space()="EN"][@aria-pressed="true"]`, "EN pressed");
    equal(await textOf(await one(byTestId("status-badge"))), "Done", "badge");
    await one(`//h2[normalize-space()="Queue (1)"]`);
    await one(button("Open folder"));
    await one(button("Show log"));
    await one(labelled("Remove from queue"));
    equal(await textOf(await one(byTestId("tool-status"))), "ready", "tool status");
    equal(
      await inPage(`return document.querySelector("[data-testid=url-input]").placeholder;`),
      "Paste YouTube link here...",
      "placeholder",
    );
    await click(await one(button("VI")));
    await one(`//button[normalize-space()="VI"][@aria-pressed="true"]`, "VI pressed");
    equal(await textOf(await one(byTestId("status-badge"))), "Xong", "badge");
    await one(`//h2[normalize-space()="Vùng chờ (1)"]`);
  });

  await check("the folder button asks the file manager to show the file", async () => {
    await click(await one(button("Mở thư mục")));
    const [call] = await waitFor("the file manager call", () => {
      const seen = recordedCalls();
      return seen.length > 0 && seen;
    });
    const [name, ...args] = call;
    equal(name, "dbus-send", "program");
    for (const wanted of [
      "--dest=org.freedesktop.FileManager1",
      "org.freedesktop.FileManager1.ShowItems",
    ])
      if (!args.includes(wanted)) throw new Error(`no ${wanted} in ${args.join(" ")}`);
    const uri = args.find((a) => a.startsWith("array:string:"))?.slice("array:string:".length);
    // Percent-encoded: no blank, comma or non-ASCII byte reaches dbus-send.
    if (!uri || !/^file:\/\/[A-Za-z0-9\-._~/%]+$/.test(uri)) throw new Error(`uri: ${uri}`);
    equal(decodeURIComponent(uri.slice("file://".length)), FILE, "the file named");
    // The fake answers success, so xdg-open is not asked as well.
    await sleep(500);
    equal(recordedCalls().length, 1, "calls");
  });

  await check("removing the row keeps the file", async () => {
    await click(await one(labelled("Xóa khỏi vùng chờ")));
    await absent(byTestId("queue-item"), "the row");
    await one(`//h2[normalize-space()="Vùng chờ (0)"]`);
    await absent(byTestId("queue-log-card"), "the queue log");
    if (!existsSync(FILE)) throw new Error("the file went with the row");
  });

  await check("a 300-character unbroken title fits the smallest window", async () => {
    await wd("POST", s("/window/rect"), { width: 900, height: 620 });
    await waitFor("the smallest window", async () => {
      const rect = await wd("GET", s("/window/rect"));
      return rect.width === 900 && rect.height === 620;
    });
    // The page is no wider than the window: no scroll bar along the bottom.
    const fits = async (what) => {
      const [scroll, client] = await inPage(
        "const root = document.documentElement; return [root.scrollWidth, root.clientWidth];",
      );
      if (client > 900 || scroll > client) throw new Error(`${what}: ${scroll} wide in ${client}`);
    };
    await type(await one(byTestId("url-input")), `${site.base}/${LONG.id}.html`);
    await click(await one(button("Phân tích")));
    const card = await one(byTestId("preview-card"), "the preview");
    const heading = await inPage(
      `const h = arguments[0].querySelector("h2");
       return [h.textContent, h.title, h.scrollWidth <= h.clientWidth];`,
      card,
    );
    equal(heading, [LONG.title, LONG.title, true], "preview title, its tooltip, broken inside");
    await fits("with the preview");

    await click(await one(button("+ Thêm vào vùng chờ")));
    const row = await one(byTestId("queue-item"), "the row");
    const tips = await inPage(
      `return [...arguments[0].querySelectorAll("[title]")].map((e) => e.title).slice(0, 2);`,
      row,
    );
    equal(tips, [LONG.title, `${LONG.channel} - 0:06`], "row tooltips");
    await click(await one(button("Hiện nhật ký")));
    await one(byTestId("queue-log-line"));
    await fits("with the row and the log");
    await screenshot("home-long-title.png");
  });

  await check("the page loaded nothing from outside its own files and 127.0.0.1", async () => {
    const loaded = await inPage(
      `return performance.getEntriesByType("resource").map((e) => e.name);`,
    );
    const foreign = loaded.filter(
      (url) => !url.startsWith("vorin://localhost/") && !url.startsWith(`${site.base}/`),
    );
    equal(foreign, [], "foreign resources");
    if (!loaded.includes(`${site.base}/thumb.jpg`)) throw new Error(`resources: ${loaded}`);
  });
} catch (e) {
  if (!results.some(([, error]) => error)) {
    results.push(["session", e]);
    console.log(`FAIL  ${e.message}`);
  }
} finally {
  if (session) {
    const pid = programPid(options["driver-pid"], program);
    try {
      await wd("DELETE", `/session/${session}`, undefined, 10000);
      await waitFor("the program to end", () => pid === null || !running(pid), 10000);
    } catch (e) {
      results.push(["closing", e]);
      console.log(`FAIL  closing the program: ${e.message}`);
    }
  }
  await site.close();
}

finish();
