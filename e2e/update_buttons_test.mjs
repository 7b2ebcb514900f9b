// The settings panel's check and update buttons against the loopback release servers of
// e2e/update_server.mjs, in the test build that e2e/update_build.sh makes and starts this in.
// First a release whose checksum list does not match (nothing is installed or run), then the
// good release with an installer that fails its signature (yt-dlp is replaced, the application
// is not), then a second press: only the application's installer is fetched, it starts and the
// program ends with exit code 0.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  copyFileSync,
  existsSync,
  readFileSync,
  readlinkSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";

import { checker, childrenOf, newSession, options, running, sleep, wd } from "./webdriver.mjs";

const run = options.run;
const tools = join(options.data, "tools");
const ytdlp = join(tools, "yt-dlp");
const toolsJson = join(tools, "tools.json");
const marker = join(run, "installer-started.json");
const exitFile = join(run, "exit-code");
const ytdlpRuns = join(run, "ytdlp-runs.log");
const assetName = process.arch === "arm64" ? "yt-dlp_linux_aarch64" : "yt-dlp_linux";
const assetDir = join(run, "www/github/yt-dlp/yt-dlp/releases/download", options["ytdlp-tag"]);
const installer = join(run, "www/update/download", `zirk-vorin-${options["app-version"]}`);

// The texts of the panel in its first language.
const TEXT = {
  settings: "Cài đặt",
  check: "Kiểm tra bản cập nhật",
  checking: "Đang kiểm tra...",
  update: "Cập nhật ngay",
  updating: "Đang cập nhật...",
  available: "Có bản cải thiện mới cho khả năng tải video. Có bản ứng dụng mới.",
  failed: "Cập nhật thất bại: ",
  toolUpdated: "Đã cập nhật khả năng tải video.",
  appFailed: "Không thể cập nhật ứng dụng: ",
};
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Never press an update button unless both update hosts of this build are ours.
const loopback = (url) => /^https:\/\/127\.0\.0\.1:\d+(\/|$)/.test(url ?? "");
if (!loopback(options.github) || !loopback(options.update)) {
  console.log(`FAIL  the update hosts are not on 127.0.0.1: ${options.github} ${options.update}`);
  process.exit(1);
}

async function waitFor(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const last = await probe();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

let session;
const s = (path) => `/session/${session}${path}`;

// Runs `body` in the page as an async function; its result comes back as JSON.
async function inPage(body, ...args) {
  const r = await wd("POST", s("/execute/async"), {
    script: `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ value }), (e) => done({ thrown: String(e && e.stack || e) }));`,
    args,
  });
  if (r && r.thrown) throw new Error(`page script failed: ${r.thrown}`);
  return r.value;
}

const invoke = (cmd) =>
  inPage(
    `try { return { ok: await window.__vorin.invoke(args[0], {}) }; }
     catch (e) { return { error: e instanceof Error ? e.message : String(e) }; }`,
    cmd,
  );

// Elements by XPath; an empty list when there is none.
const elements = async (xpath) =>
  (await wd("POST", s("/elements"), { using: "xpath", value: xpath })).map((e) => e[ELEMENT]);
const button = (label) => `//button[normalize-space()='${label}']`;
const MESSAGE = "//*[@data-testid='update-message']";

async function click(xpath) {
  const [id] = await waitFor(xpath, async () => {
    const found = await elements(xpath);
    return found.length > 0 && found;
  });
  await wd("POST", s(`/element/${id}/click`), {});
}

async function message() {
  const [id] = await elements(MESSAGE);
  return id ? wd("GET", s(`/element/${id}/text`)) : "";
}

// The update button as the user sees it: null when it is not there.
async function updateButton() {
  const [id] = await elements(`${button(TEXT.update)} | ${button(TEXT.updating)}`);
  if (!id) return null;
  return {
    text: await wd("GET", s(`/element/${id}/text`)),
    enabled: await wd("GET", s(`/element/${id}/enabled`)),
  };
}

// The window with the update section in view, after the page has painted it.
async function screenshot(name) {
  await inPage(`document.querySelector("[data-testid=update-message]")?.scrollIntoView({ block: "center" });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  const png = Buffer.from(await wd("GET", s("/screenshot")), "base64");
  writeFileSync(join(options.out, name), png);
  console.log(`      ${join(options.out, name)}`);
}

// What an update leaves beside yt-dlp: nothing, once it has ended.
const leftovers = () => ["yt-dlp.tmp", "yt-dlp.bak"].filter((f) => existsSync(join(tools, f)));
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const fileSha = (path) => (existsSync(path) ? sha256(readFileSync(path)) : null);
const requests = () =>
  existsSync(join(run, "requests.jsonl"))
    ? readFileSync(join(run, "requests.jsonl"), "utf8")
        .trim()
        .split("\n")
        .filter(Boolean)
        .map(JSON.parse)
    : [];
// The headers that the program chose, in order (the client adds Host by itself).
const chosen = (request) => request.headers.filter(([name]) => name.toLowerCase() !== "host");

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

const { results, check, finish } = checker();
// Later steps make no sense after a failed one.
const passed = () => results.every(([, e]) => !e);

// The program that the driver started, found by its executable among the driver's descendants.
function programPid() {
  const below = (pid) => childrenOf(pid).flatMap((c) => [c, ...below(c)]);
  return (
    below(options["driver-pid"]).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === options.program;
      } catch {
        return false;
      }
    }) ?? null
  );
}

// Serves one of the two checksum lists and presses the update button; gives the number of
// requests before the press.
async function updateWith(sums) {
  copyFileSync(join(run, "variants", `SHA2-256SUMS.${sums}`), join(assetDir, "SHA2-256SUMS"));
  const from = requests().length;
  await click(button(TEXT.update));
  return from;
}

const release = `/repos/yt-dlp/yt-dlp/releases/latest`;
const assetPath = (name) => `/yt-dlp/yt-dlp/releases/download/${options["ytdlp-tag"]}/${name}`;
const route = (r) => `${r.server} ${r.path}`;
let bundledVersion;
let before;
let goodInstaller;
let pid = null;

try {
  await waitFor("the driver", () =>
    wd("GET", "/status", undefined, 2000).then(
      (v) => v.ready,
      () => false,
    ),
  );
  session = await newSession(options.launch);
  await waitFor("the bridge", () =>
    inPage("return document.readyState === 'complete' && !!window.__vorin;").catch(() => false),
  );
  pid = programPid();

  await check("the tools are ready and yt-dlp is the bundled one", async () => {
    const status = await waitFor("yt-dlp ready", async () => {
      const r = await invoke("get_tool_status");
      return r.ok?.yt_dlp_ready && r.ok;
    });
    equal(status.tools_dir, tools, "tools_dir");
    equal(fileSha(ytdlp), fileSha(options.bundled), "installed yt-dlp");
    bundledVersion = execFileSync(options.bundled, ["--version"], { encoding: "utf8" }).trim();
    if (bundledVersion === options["ytdlp-tag"])
      throw new Error("the bundled yt-dlp is already the new one");
    before = readFileSync(toolsJson, "utf8");
  });

  if (passed())
    await check("the check button asks both servers at once and reports both updates", async () => {
      await click(`//button[@aria-label='${TEXT.settings}']`);
      await click(button(TEXT.check));
      const shown = await waitFor("the check's message", async () => {
        const text = await message();
        return text !== "" && text !== TEXT.checking && text;
      });
      equal(shown, TEXT.available, "message");
      equal(await updateButton(), { text: TEXT.update, enabled: true }, "update button");
      await screenshot("settings-updates-available.png");

      const seen = requests();
      equal(seen.map(route).sort(), [`github ${release}`, "update /latest.json"], "requests");
      equal(
        seen.map((r) => r.overlap),
        [true, true],
        "both checks open at the same time",
      );
      const github = seen.find((r) => r.server === "github");
      equal(
        chosen(github),
        [
          ["User-Agent", "zirk-vorin-updater"],
          ["Accept", "application/vnd.github+json"],
        ],
        "GitHub request headers",
      );
      // A check installs nothing.
      equal(fileSha(ytdlp), fileSha(options.bundled), "yt-dlp after the check");
    });

  if (passed())
    await check("the checks answer the versions behind the messages", async () => {
      // Member order does not survive the trip through the driver: the fields one by one.
      const tool = await invoke("check_ytdlp_update");
      equal(
        [tool.ok?.current, tool.ok?.latest, tool.ok?.update_available],
        [bundledVersion, options["ytdlp-tag"], true],
        `check_ytdlp_update ${JSON.stringify(tool)}`,
      );
      const app = await invoke("check_app_update");
      equal(
        [
          app.ok?.configured,
          app.ok?.current,
          app.ok?.latest,
          app.ok?.update_available,
          app.ok?.notes,
          app.ok?.message,
        ],
        [true, "0.1.1", options["app-version"], true, "End-to-end release", null],
        `check_app_update ${JSON.stringify(app)}`,
      );
    });

  if (passed())
    await check(
      "a checksum list that does not match stops the update before anything runs",
      async () => {
        const from = await updateWith("tampered");
        const shown = await waitFor("the failure", async () => {
          const text = await message();
          return text.startsWith(TEXT.failed) && text;
        });
        const detail = shown.slice(TEXT.failed.length);
        if (!detail.startsWith("Không thể xác minh yt-dlp: ") || !detail.includes("SHA2-256SUMS"))
          throw new Error(`message: ${shown}`);
        // The results stay, so the button does too.
        equal(await updateButton(), { text: TEXT.update, enabled: true }, "update button");
        await screenshot("settings-update-failed.png");

        equal(fileSha(ytdlp), fileSha(options.bundled), "yt-dlp");
        equal(leftovers(), [], "files left in the tools folder");
        equal(readFileSync(toolsJson, "utf8"), before, "tools.json");
        equal(existsSync(ytdlpRuns), false, "the download was run");
        // The sequence stops at yt-dlp: the application update is not even asked for.
        equal(
          requests().slice(from).map(route),
          [
            `github ${release}`,
            `github ${assetPath("SHA2-256SUMS")}`,
            `github ${assetPath(assetName)}`,
          ],
          "requests",
        );
        equal(existsSync(marker), false, "the installer started");
      },
    );

  if (passed())
    await check(
      "an installer that fails its check leaves yt-dlp replaced, says so and keeps the button",
      async () => {
        // Bytes that the signature does not cover: the download is refused after yt-dlp is in.
        goodInstaller = readFileSync(installer);
        writeFileSync(installer, Buffer.concat([goodInstaller, Buffer.from("tampered")]));
        const earlier = await message();
        const from = await updateWith("good");
        const shown = await waitFor("the half-done message", async () => {
          const text = await message();
          return text !== earlier && text !== TEXT.updating && text;
        });
        equal(
          shown,
          `${TEXT.toolUpdated} ${TEXT.appFailed}Không thể cài đặt bản cập nhật ứng dụng: ` +
            "The signature verification failed",
          "message",
        );
        equal(await updateButton(), { text: TEXT.update, enabled: true }, "update button");
        await screenshot("settings-update-half-done.png");

        // yt-dlp first: downloaded, checked, probed once, swapped in and recorded.
        const served = readFileSync(join(assetDir, assetName));
        equal(fileSha(ytdlp), sha256(served), "the installed yt-dlp is the release's");
        equal(
          readFileSync(ytdlpRuns, "utf8"),
          "--version\n",
          "runs of the new yt-dlp before it was installed",
        );
        equal(leftovers(), [], "files left in the tools folder");
        equal(
          readFileSync(toolsJson, "utf8"),
          `{\n  "yt_dlp_version": "${options["ytdlp-tag"]}",\n  "yt_dlp_ready": true,\n` +
            `  "ffmpeg_version": null,\n  "ffmpeg_ready": false,\n  "tools_dir": "${tools}"\n}`,
          "tools.json",
        );
        equal(
          execFileSync(ytdlp, ["--version"], { encoding: "utf8" }).trim(),
          options["ytdlp-tag"],
          "the new yt-dlp's version",
        );

        // Then the application: only after yt-dlp was in place, checked again, then downloaded.
        // The checksum list comes before the program it vouches for.
        const seen = requests().slice(from);
        equal(
          seen.map(route),
          [
            `github ${release}`,
            `github ${assetPath("SHA2-256SUMS")}`,
            `github ${assetPath(assetName)}`,
            "update /latest.json",
            `update /download/zirk-vorin-${options["app-version"]}`,
          ],
          "requests",
        );
        equal(chosen(seen[2]), [["User-Agent", "zirk-vorin-updater"]], "yt-dlp download headers");
        equal(seen[3].watched, sha256(served), "yt-dlp when the application update began");
        equal(existsSync(marker), false, "the installer started");
        if (pid === null || !running(pid)) throw new Error("the program is not running");
      },
    );

  if (passed())
    await check(
      "a second press installs only the application and ends the program",
      async () => {
        writeFileSync(installer, goodInstaller);
        const from = requests().length;
        const runs = readFileSync(ytdlpRuns, "utf8");
        await click(button(TEXT.update));
        await waitFor("the installer", () => existsSync(marker), 30000);
        const code = await waitFor(
          "the program's exit",
          () => existsSync(exitFile) && readFileSync(exitFile, "utf8"),
          30000,
        );
        equal(code.trim(), "0", "exit code");

        // yt-dlp is done: neither GitHub is asked nor the new yt-dlp run again.
        const seen = requests().slice(from);
        equal(
          seen.map(route),
          ["update /latest.json", `update /download/zirk-vorin-${options["app-version"]}`],
          "requests",
        );
        equal(readFileSync(ytdlpRuns, "utf8"), runs, "runs of the new yt-dlp");
        equal(
          chosen(seen[1]),
          [
            ["Accept", "application/octet-stream"],
            ["User-Agent", "zirk-vorin-self-update/1.0.0"],
          ],
          "installer download headers",
        );

        // The installer: the verified bytes, executable, started with no arguments in its own group.
        const started = JSON.parse(readFileSync(marker, "utf8"));
        equal([started.arguments, started.own_group], [0, true], "installer start");
        if (!/\/zirk-vorin-installer-[^/]+$/.test(started.exe))
          throw new Error(`installer path ${started.exe}`);
        equal(fileSha(started.exe), fileSha(installer), "installer bytes");
        equal(statSync(started.exe).mode & 0o777, 0o755, "installer mode");
        rmSync(started.exe, { force: true });
      },
    );

  if (passed())
    await check("the program and its WebDriver session are gone", async () => {
      if (pid === null) throw new Error("the program's process was not found");
      await waitFor("the program to end", () => !running(pid), 10000);
      const answer = await wd("GET", s("/url"), undefined, 5000).then(
        () => "answered",
        (e) => e.message,
      );
      if (answer === "answered") throw new Error("the session still answers");
      session = null;
    });
} catch (e) {
  results.push(["session", e]);
  console.log(`FAIL  ${e.message}`);
} finally {
  if (session) await wd("DELETE", `/session/${session}`, undefined, 10000).catch(() => {});
}

finish();
