// Drives the real program through WebKitWebDriver with plain WebDriver calls (no client
// library). Started by e2e/run.sh, which owns the display, the driver and the clean-up.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { checker, childrenOf, programPid, newSession, options, running, sleep, wd } from "./webdriver.mjs";

const program = options.program;
const out = options.out;

const TITLE = "ZIRK-Vorin - Youtube Video Downloader";
const PAGE = "vorin://localhost/index.html";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const TAB = "\uE004";
const SHIFT = "\uE008";

async function waitFor(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

let session;
const s = (path) => `/session/${session}${path}`;

// Runs `body` in the page as an async function; its result comes back as JSON.
async function inPage(body, ...args) {
  return wd("POST", s("/execute/async"), {
    script: `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ value }), (e) => done({ thrown: String(e && e.stack || e) }));`,
    args,
  }).then((r) => {
    if (r && r.thrown) throw new Error(`page script failed: ${r.thrown}`);
    return r.value;
  });
}

// One command through the bridge: {ok: value} or {error: message}.
const invoke = (cmd, args = {}) =>
  inPage(
    `try { return { ok: await window.__vorin.invoke(args[0], args[1]) }; }
     catch (e) { return { error: e instanceof Error ? e.message : String(e), isError: e instanceof Error }; }`,
    cmd,
    args,
  );

// Member order does not survive the trip through the driver, so objects compare sorted.
const canonical = (v) =>
  Array.isArray(v)
    ? v.map(canonical)
    : v && typeof v === "object"
      ? Object.fromEntries(
          Object.keys(v)
            .sort()
            .map((k) => [k, canonical(v[k])]),
        )
      : v;

function equal(actual, expected, what) {
  const a = JSON.stringify(canonical(actual));
  const e = JSON.stringify(canonical(expected));
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// One element by CSS selector, waited for, and a click on it.
async function element(css) {
  const found = await waitFor(css, async () => {
    const list = await wd("POST", s("/elements"), { using: "css selector", value: css });
    return list[0];
  });
  return { [ELEMENT]: found[ELEMENT] };
}
const click = async (css) => wd("POST", s(`/element/${(await element(css))[ELEMENT]}/click`), {});

// One press of Tab (with Shift held when `backwards`), as the keyboard gives it.
async function pressTab(backwards) {
  const keys = [
    { type: "keyDown", value: TAB },
    { type: "keyUp", value: TAB },
  ];
  const held = backwards
    ? [{ type: "keyDown", value: SHIFT }, ...keys, { type: "keyUp", value: SHIFT }]
    : keys;
  await wd("POST", s("/actions"), { actions: [{ type: "key", id: "keyboard", actions: held }] });
  await wd("DELETE", s("/actions"));
}

// Where the focus is: a short name for the focused element, whether `css` holds it, and whether
// the browser draws its ring.
const focusIn = (css) =>
  inPage(
    `const active = document.activeElement;
     return { inside: !!document.querySelector(args[0])?.contains(active),
              ring: active.matches(":focus-visible"),
              name: active === document.body ? "body" :
                active.getAttribute("aria-label") || active.dataset.testid ||
                active.textContent.trim() || active.tagName };`,
    css,
  );

// What xwininfo tells of one window; it throws, without a word, for a window that has gone.
const xwininfo = (id) =>
  execFileSync("xwininfo", ["-id", id], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
// The windows that the X server shows now.
function shownWindows() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  return new Set([...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]).filter(viewable));
}
function viewable(id) {
  try {
    return xwininfo(id).includes("IsViewable");
  } catch {
    return false; // gone meanwhile
  }
}
// A window's place on the screen and its width.
function geometry(id) {
  const info = xwininfo(id);
  const [x, y, width] = ["Absolute upper-left X", "Absolute upper-left Y", "Width"].map((name) =>
    Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]),
  );
  return { x, y, width };
}
// The mean brightness, 0 to 255, of a window's pixels as the screen shows them.
function brightness(id) {
  const rgb = execFileSync("import", ["-window", id, "-depth", "8", "rgb:-"], {
    maxBuffer: 64 << 20,
  });
  let sum = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3)
    sum += 0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2];
  return sum / (rgb.length / 3);
}

function nativeWindow() {
  // The toolkit window as the X server sees it: its title and its size.
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  const line = tree.split("\n").find((l) => l.includes(`"${TITLE}"`));
  if (!line) return null;
  const size = line.match(/\s(\d+)x(\d+)[+-]/);
  return size ? { width: Number(size[1]), height: Number(size[2]) } : null;
}

// Waits for a new dialog window named `name` (not the main window) and types `keys` into it.
const mainWindows = new Set();
function answerDialog(name, ...keys) {
  const end = Date.now() + 15000;
  for (;;) {
    let ids = [];
    try {
      ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${name}$`], {
        encoding: "utf8",
      })
        .split("\n")
        .filter(Boolean);
    } catch {}
    const dialog = ids.find((id) => !mainWindows.has(id));
    if (dialog) {
      execFileSync("xdotool", ["windowfocus", "--sync", dialog]);
      for (const key of keys) {
        if (key.startsWith("/")) execFileSync("xdotool", ["type", "--delay", "20", key]);
        else if (key.startsWith("click:"))
          execFileSync("xdotool", [
            "mousemove",
            "--window",
            dialog,
            ...key.slice(6).split(","),
            "click",
            "1",
          ]);
        else execFileSync("xdotool", ["key", "--clearmodifiers", key]);
        execFileSync("sleep", ["0.5"]);
      }
      return;
    }
    if (Date.now() > end) throw new Error(`no dialog named ${name}`);
    execFileSync("sleep", ["0.1"]);
  }
}


const { results, check, finish } = checker();

const video = (n) => ({
  id: `e2e-${n}`,
  title: `Video ${n}`,
  thumbnail: "",
  duration: 10,
  channel: "e2e",
  webpage_url: `http://127.0.0.1:9/watch/${n}`,
});

try {
  session = await newSession(program);
  console.log(`ok    session ${session}`);

  await check("the page comes from the embedded files", async () => {
    await waitFor("the page", async () => (await wd("GET", s("/url"))) === PAGE);
    await waitFor("the bridge", () =>
      inPage("return document.readyState === 'complete' && !!window.__vorin;"),
    );
    const page = await inPage(`
      const r = await fetch("/index.html");
      const image = new Image();
      image.src = "/logo.png";
      await image.decode();
      const logo = await fetch("/logo.png");
      return { lang: document.documentElement.lang, root: !!document.getElementById("root"),
               type: r.headers.get("content-type"), cors: r.headers.get("access-control-allow-origin"),
               html: (await r.text()).includes('<div id="root"></div>'),
               logo: logo.headers.get("content-type"), logoWidth: image.naturalWidth,
               title: document.title };`);
    equal(
      page,
      {
        lang: "vi",
        root: true,
        type: "text/html",
        cors: "vorin://localhost",
        html: true,
        logo: "image/png",
        logoWidth: 192,
        title: "ZIRK-Vorin",
      },
      "page",
    );
  });

  await check("the window has its title, size and icon", async () => {
    const native = await waitFor("the window", () => nativeWindow());
    execFileSync("xdotool", ["search", "--name", `^${TITLE}$`], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .forEach((id) => mainWindows.add(id));
    equal(native, { width: 1100, height: 720 }, "native window");
    // xprop draws the window's icon; the default window icon is 32 x 32.
    const icon = execFileSync("xprop", ["-name", TITLE, "_NET_WM_ICON"], { encoding: "utf8" });
    if (!icon.includes("Icon (32 x 32):")) throw new Error(`icon: ${icon.slice(0, 80)}`);
    const rect = await wd("GET", s("/window/rect"));
    equal([rect.width, rect.height], [1100, 720], "window rect");
  });

  await check("the link field has the focus at launch", async () => {
    await waitFor(
      "the focus on the link field",
      async () => (await focusIn("[data-testid=url-input]")).inside,
    );
  });

  for (const [name, opener, dialog, close] of [
    ["About", 'button[aria-label="Giới thiệu"]', "[role=dialog]", "[data-testid=about-close]"],
    [
      "Settings",
      'button[aria-label="Cài đặt"]',
      "[data-testid=settings-overlay]",
      "[data-testid=settings-panel] button",
    ],
  ]) {
    await check(`${name} holds the keyboard while it is open`, async () => {
      await click(opener);
      await element(name === "Settings" ? "[data-testid=settings-panel]" : dialog);
      equal((await focusIn(dialog)).inside, true, "focus on open");
      for (const backwards of [false, true]) {
        const seen = [];
        for (let press = 0; press < 25; ++press) {
          await pressTab(backwards);
          const focus = await focusIn(dialog);
          if (!focus.inside) throw new Error(`Tab ${press + 1} reached ${focus.name} behind`);
          // Opened with the mouse, and still every stop reached by Tab shows its ring.
          if (!focus.ring) throw new Error(`Tab ${press + 1} reached ${focus.name} without a focus ring`);
          seen.push(focus.name);
        }
        console.log(`      ${backwards ? "Shift+Tab" : "Tab"}: ${[...new Set(seen)].join(", ")}`);
      }
      // What lies behind cannot take the focus.
      const behind = await inPage(`
        const field = document.querySelector("[data-testid=url-input]");
        let focused = false;
        field.addEventListener("focus", () => { focused = true; }, { once: true });
        field.focus();
        return { focused, inert: field.closest("[inert]") !== null };`);
      equal(behind, { focused: false, inert: true }, "the page behind");
      await click(close);
      await waitFor("the dialog to close", () =>
        inPage("return !document.querySelector(args[0]);", dialog),
      );
      equal((await focusIn(opener)).inside, true, "focus back on its button");
    });
  }

  await check("an open selector list is dark like the fields", async () => {
    const [main] = mainWindows;
    equal(
      await inPage("return getComputedStyle(document.documentElement).colorScheme;"),
      "dark",
      "the page's colour scheme",
    );
    await click('button[aria-label="Cài đặt"]');
    await element("[data-testid=settings-panel] select");
    const box = await inPage(`
      const field = document.querySelector("[data-testid=settings-panel] select");
      const r = field.getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];`);
    const [left, top, width, height] = box;
    const place = geometry(main);
    // The page as the view draws it, taken before the list opens, once a frame with the panel
    // has been drawn.
    await inPage("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    mkdirSync(out, { recursive: true });
    const shot = join(out, "select-list.png");
    writeFileSync(shot, Buffer.from(await wd("GET", s("/screenshot")), "base64"));
    const before = shownWindows();
    const middle = [left + width / 2, top + height / 2].map((at) => String(Math.round(at)));
    execFileSync("xdotool", ["mousemove", "--window", main, ...middle, "click", "1"]);
    // The new window that lines up with the selector (not, say, a tooltip).
    const list = await waitFor("the open list", () =>
      [...shownWindows()].find((id) => {
        if (before.has(id)) return false;
        try {
          const shown = geometry(id);
          return Math.abs(shown.x - (place.x + left)) <= 4 && shown.width >= width - 4;
        } catch {
          return false; // gone meanwhile
        }
      }),
    );
    // The list as the screen shows it, put over the page where it stands.
    const listShot = join(out, "select-list-alone.png");
    execFileSync("import", ["-window", list, listShot]);
    const { x, y } = geometry(list);
    const [dx, dy] = [x - place.x, y - place.y];
    execFileSync("composite", ["-geometry", `+${dx}+${dy}`, listShot, shot, shot]);
    console.log(`      ${shot}`);
    const light = brightness(list);
    execFileSync("xdotool", ["key", "Escape"]);
    await waitFor("the list to close", () => !shownWindows().has(list));
    await click("[data-testid=settings-panel] button");
    await waitFor("the panel to close", () =>
      inPage(`return !document.querySelector("[data-testid=settings-overlay]");`),
    );
    // The dark variant draws the list near the fields' slate; the light one near white.
    if (!(light < 100))
      throw new Error(`the open list is light: mean brightness ${light.toFixed(0)}`);
    console.log(`      mean brightness of the list: ${light.toFixed(0)}`);
  });

  await check("a right click gives only the page's editing menu, in its language, and reloads nothing", async () => {
    const [main] = mainWindows;
    const field = "[data-testid=url-input]";
    const link = "http://127.0.0.1:9/e2e-copy";
    // Every right click that reached the page, kept to be read once it has been handled.
    await inPage(`window.e2eLoaded = "before the right clicks";
      window.e2eClicks = [];
      window.addEventListener("contextmenu", (e) => window.e2eClicks.push(e), true);
      return null;`);
    const rightClick = async (css) => {
      const at = await inPage(
        `const r = document.querySelector(args[0]).getBoundingClientRect();
         return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
        css,
      );
      execFileSync("xdotool", ["mousemove", "--window", main, ...at.map(String), "click", "3"]);
    };
    const menu = () =>
      waitFor("the page's menu (a menu of the window's own would have taken the click)", () =>
        inPage(`const entries = [...document.querySelectorAll("[data-testid=edit-menu] [role=menuitem]")];
          return entries.length > 0 && entries.map((entry) => entry.textContent);`),
      );
    // An entry by its place, pressed with the real mouse.
    const press = async (place) => {
      const at = await inPage(
        `const entries = document.querySelectorAll("[data-testid=edit-menu] [role=menuitem]");
         const r = entries[args[0]].getBoundingClientRect();
         return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
        place,
      );
      execFileSync("xdotool", ["mousemove", "--window", main, ...at.map(String), "click", "1"]);
      await waitFor("the menu to close", () =>
        inPage(`return !document.querySelector("[data-testid=edit-menu]");`),
      );
    };
    const clear = async () => wd("POST", s(`/element/${(await element(field))[ELEMENT]}/clear`), {});
    const before = shownWindows();
    await clear();
    await wd("POST", s(`/element/${(await element(field))[ELEMENT]}/value`), { text: link });

    // Outside a text field, once as the page handles it and once with the page's handler kept
    // out: the window's own menu does not show either time. A shown menu would also take the
    // next click, so the menu in the field proves that both clicks were handled.
    await rightClick("header span");
    await inPage(`window.addEventListener("contextmenu", (e) => e.stopImmediatePropagation(),
      { capture: true, once: true });`);
    await rightClick("h2");
    await rightClick(field);
    equal(await menu(), ["Cắt", "Sao chép", "Dán", "Chọn tất cả"], "entries in Vietnamese");
    equal(
      await inPage("return window.e2eClicks.map((e) => [e.target.tagName, e.defaultPrevented]);"),
      [
        ["SPAN", true],
        ["H2", false],
        ["INPUT", true],
      ],
      "right clicks",
    );
    const opened = [...shownWindows()].filter((id) => !before.has(id));
    if (opened.length > 0) throw new Error(`windows opened: ${opened.join(", ")}`);

    // The clipboard goes round through the menu: select all, copy, empty the field, paste.
    await press(3);
    await rightClick(field);
    await menu();
    await press(1);
    await clear();
    await rightClick(field);
    await menu();
    await press(2);
    equal(await inPage("return document.querySelector(args[0]).value;", field), link, "pasted");

    await inPage(`[...document.querySelectorAll("header button")].find((b) => b.textContent === "EN").click();`);
    await rightClick(field);
    equal(await menu(), ["Cut", "Copy", "Paste", "Select all"], "entries in English");
    execFileSync("xdotool", ["key", "Escape"]);
    // The keyboard's own way to the menu, from the field that Escape gave the focus back to.
    await waitFor("the focus back in the field", async () => (await focusIn(field)).inside);
    execFileSync("xdotool", ["key", "shift+F10"]);
    equal(await menu(), ["Cut", "Copy", "Paste", "Select all"], "entries from the keyboard");
    execFileSync("xdotool", ["key", "Escape"]);
    await inPage(`[...document.querySelectorAll("header button")].find((b) => b.textContent === "VI").click();`);

    // Nor do the keys that reload a browser's page.
    for (const key of ["F5", "ctrl+r", "ctrl+shift+r"]) execFileSync("xdotool", ["key", key]);
    await rightClick(field);
    await menu();
    execFileSync("xdotool", ["key", "Escape"]);
    equal(
      await inPage("return [window.e2eLoaded, document.querySelector(args[0]).value];", field),
      ["before the right clicks", link],
      "the page after it all",
    );
    await clear();
  });

  await check("a thumbnail answered 404 leaves no frame, and an Arabic byline keeps its order", async () => {
    let asked = 0;
    const pictures = createServer((request, response) => {
      asked += 1;
      response.writeHead(404);
      response.end();
    });
    await new Promise((resolve) => pictures.listen(0, "127.0.0.1", resolve));
    try {
      const channel = "قناة الاختبار";
      const added = await invoke("add_to_queue", {
        video: {
          id: "e2e-rtl",
          title: "عنوان الاختبار",
          thumbnail: `http://127.0.0.1:${pictures.address().port}/thumb.jpg`,
          duration: 8,
          channel,
          webpage_url: "http://127.0.0.1:9/watch/rtl",
        },
        format: "mp4",
        quality: "best",
      });
      if (!added.ok) throw new Error(`add_to_queue: ${JSON.stringify(added)}`);
      const row = await waitFor("the row without its picture", () =>
        inPage(
          `const row = [...document.querySelectorAll("[data-testid=queue-item]")]
             .find((r) => r.textContent.includes(args[0]));
           if (!row || row.querySelector("img")) return false;
           const [name, length] = [...row.querySelectorAll("[data-testid=byline] bdi")]
             .map((part) => part.getBoundingClientRect());
           return { channelFirst: name.right <= length.left,
                    titleDirection: getComputedStyle(row.querySelector("p[dir=auto]")).direction };`,
          channel,
        ),
      );
      equal(row, { channelFirst: true, titleDirection: "rtl" }, "row");
      if (asked === 0) throw new Error("the thumbnail was never asked for");
      equal(await invoke("remove_from_queue", { id: added.ok.id }), { ok: null }, "remove_from_queue");
    } finally {
      pictures.close();
    }
  });

  await check("the window stops at its minimum size and has no maximum", async () => {
    await wd("POST", s("/window/rect"), { width: 500, height: 400 });
    await waitFor("the minimum size", () => {
      const n = nativeWindow();
      return n && n.width === 900 && n.height === 620;
    });
    await wd("POST", s("/window/rect"), { width: 1400, height: 900 });
    await waitFor("a larger size", () => {
      const n = nativeWindow();
      return n && n.width === 1400 && n.height === 900;
    });
    await wd("POST", s("/window/rect"), { width: 1100, height: 720 });
  });

  await check("plugin:app|version answers the package version", async () => {
    equal(await invoke("plugin:app|version"), { ok: "0.1.1" }, "version");
  });

  await check("shell commands outside the grants are refused", async () => {
    equal(
      await invoke("plugin:updater|check"),
      { error: "Command plugin:updater|check not allowed by ACL", isError: true },
      "updater",
    );
    equal(
      await invoke("plugin:fs|write_file", { path: "/tmp/x" }),
      { error: "Command plugin:fs|write_file not allowed by ACL", isError: true },
      "write_file",
    );
  });

  await check("application commands reach the dispatcher", async () => {
    const health = await invoke("health_check");
    if (typeof health.ok !== "string" || health.ok === "")
      throw new Error(`health_check: ${JSON.stringify(health)}`);
    const keys = await inPage(`return Object.keys(await window.__vorin.invoke("get_settings"));`);
    equal(
      keys,
      [
        "download_dir",
        "default_format",
        "default_quality",
        "auto_update_ytdlp",
        "filename_template",
        "check_app_update_on_startup",
      ],
      "get_settings keys",
    );
    equal(
      await invoke("get_queue "),
      { error: "Command get_queue  not found", isError: true },
      "unknown name",
    );
  });

  // Without an update endpoint the check asks nobody, so it is safe to run here.
  if (options["update-endpoint"] === "") {
    await check("an asynchronous command answers from its worker thread", async () => {
      const info = await invoke("check_app_update");
      equal(
        info,
        {
          ok: {
            configured: false,
            current: "0.1.1",
            latest: null,
            update_available: false,
            notes: null,
            message: "Cập nhật ứng dụng chưa được cấu hình.",
          },
        },
        "check_app_update",
      );
    });
  }

  await check("events reach every listener in order", async () => {
    await inPage(`
      window.e2eSeen = [];
      const listen = (tag) => window.__vorin.invoke("plugin:event|listen", {
        event: "queue-updated", target: "any",
        handler: window.__vorin.callback((e) => window.e2eSeen.push([tag, e.event, e.payload])),
      });
      window.e2eA = await listen("A");
      window.e2eB = await listen("B");`);
    const added = await invoke("add_to_queue", { video: video(1), format: "mp4", quality: "best" });
    if (!added.ok) throw new Error(`add_to_queue: ${JSON.stringify(added)}`);
    equal(
      await invoke("remove_from_queue", { id: added.ok.id }),
      { ok: null },
      "remove_from_queue",
    );
    const seen = await waitFor("four deliveries", () =>
      inPage("return window.e2eSeen.length >= 4 && window.e2eSeen;"),
    );
    equal(
      seen,
      [
        ["A", "queue-updated", null],
        ["B", "queue-updated", null],
        ["A", "queue-updated", null],
        ["B", "queue-updated", null],
      ],
      "deliveries",
    );

    equal(
      await inPage(`return window.__vorin.invoke("plugin:event|unlisten",
      { event: "queue-updated", eventId: window.e2eA });`),
      null,
      "unlisten",
    );
    const again = await invoke("add_to_queue", { video: video(2), format: "mp3", quality: "best" });
    await waitFor("the fifth delivery", () => inPage("return window.e2eSeen.length >= 5;"));
    await sleep(300);
    equal(
      (await inPage("return window.e2eSeen;")).slice(4),
      [["B", "queue-updated", null]],
      "after unlisten",
    );
    equal(
      (await invoke("get_queue")).ok.map((i) => i.id),
      [again.ok.id],
      "queue",
    );
  });

  await check("the view never leaves the program's own pages", async () => {
    await inPage(
      `setTimeout(() => { location.href = "http://127.0.0.1:9/elsewhere"; }, 0); return null;`,
    );
    await sleep(1000);
    equal(await wd("GET", s("/url")), PAGE, "address");
  });

  await check("the setup step logged before the page was answered", async () => {
    const logs = join(options.data, "logs");
    const text = await waitFor("the log", () => {
      try {
        const files = readdirSync(logs).filter((f) => f.startsWith("app.log."));
        const all = files.map((f) => readFileSync(join(logs, f), "utf8")).join("");
        return all.includes("Tools ready - yt-dlp: ") && all;
      } catch {
        return false;
      }
    });
    if (!/^\S+Z  INFO App starting$/m.test(text))
      throw new Error(`no "App starting" line:\n${text}`);
  });

  await check("a screenshot is saved", async () => {
    const png = Buffer.from(await wd("GET", s("/screenshot")), "base64");
    if (png.subarray(1, 4).toString() !== "PNG") throw new Error("not a PNG");
    mkdirSync(out, { recursive: true });
    writeFileSync(join(out, "window.png"), png);
    console.log(`      ${join(out, "window.png")}`);
  });

  await check("alert and confirm become native dialogs", async () => {
    await inPage(`window.e2eAnswers = [];
      setTimeout(() => {
        window.e2eAnswers.push(confirm("e2e question?"));
        window.e2eAnswers.push(confirm("e2e question?"));
        alert("e2e note");
        window.e2eAnswers.push("after alert");
      }, 500);
      return null;`);
    answerDialog(TITLE, "Return");
    answerDialog(TITLE, "Escape");
    answerDialog(TITLE, "Return");
    equal(
      await waitFor("the answers", () =>
        inPage("return window.e2eAnswers.length === 3 && window.e2eAnswers;"),
      ),
      [true, false, "after alert"],
      "answers",
    );
  });

  await check("the folder picker is a native dialog", async () => {
    const pick = (title) =>
      inPage(`window.e2ePicked = undefined;
      window.__vorin.invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title: "${title}" } })
        .then((v) => { window.e2ePicked = { value: v }; }, (e) => { window.e2ePicked = { error: e.message }; });
      return null;`);
    await pick("e2e cancel");
    answerDialog("e2e cancel", "Escape");
    equal(
      await waitFor("the answer", () => inPage("return window.e2ePicked;")),
      { value: null },
      "cancelled",
    );

    // The picker opens on Recent, where a typed folder cannot be chosen: Home first (its place
    // in the side bar), then the folder's path in the location field.
    await pick("e2e choose");
    answerDialog("e2e choose", "click:59,59", "ctrl+l", options.pick, "Return");
    equal(
      await waitFor("the answer", () => inPage("return window.e2ePicked;")),
      { value: options.pick },
      "chosen",
    );
  });
} catch (e) {
  results.push(["session", e]);
  console.log(`FAIL  ${e.message}`);
} finally {
  if (session) {
    const pid = programPid(options["driver-pid"], program);
    await check("closing the view ends the program", async () => {
      if (pid === null) throw new Error("the program's process was not found");
      await wd("DELETE", `/session/${session}`, undefined, 10000);
      await waitFor("the program to end", () => !running(pid), 10000);
    });
  }
}

finish();
