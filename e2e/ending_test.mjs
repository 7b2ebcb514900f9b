// The real program ended in the middle of an mp3 conversion by the real yt-dlp and ffmpeg, against
// a sound served on 127.0.0.1: by closing its window, by SIGTERM and by kill -9. None of them may
// leave a process of the run alive 2 s after the program has gone, and the first two stop the
// run as a cancel does, so that no part of a file stays under the final name. Started by
// e2e/run.sh, which owns the display, the driver and the clean-up.
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";

import { makeTrack, serveSite } from "./media_site.mjs";
import {
  checker,
  childrenOf,
  newSession,
  options,
  programPid,
  running,
  sleep,
  statFields,
  waitFor,
  wd,
} from "./webdriver.mjs";

const program = options.program;
const work = options.work;
const tools = join(options.data, "tools");
const realFfmpeg = join(options.tools, "ffmpeg");
const TRACK = { id: "e2e-track", title: "Bản nhạc dài", channel: "Kênh e2e", seconds: 1200 };

// Every wait of this test is bounded by a limit with a lot of room, and looks often.
const until = (what, probe, timeoutMs = 30000) => waitFor(what, probe, timeoutMs, 50);

const commandLine = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
  } catch {
    return [];
  }
};

// The live processes of the process group `group`.
const groupMembers = (group) =>
  readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .filter((pid) => {
      try {
        return Number(statFields(pid)[2]) === group && running(pid);
      } catch {
        return false;
      }
    })
    .map(Number);

mkdirSync(work, { recursive: true });
makeTrack(realFfmpeg, join(work, "site"), TRACK.seconds);
const site = await serveSite(join(work, "site"), {
  segmentDelayMs: 0,
  holdAfter: Infinity,
  holdMs: 0,
  videos: [{ ...TRACK, media: "track.flac" }],
});
const link = `${site.base}/${TRACK.id}.html`;

// The real ffmpeg, but a conversion reads its input at the pace of playback: twenty minutes of
// sound keep it at work, so the program is always ended while it writes the mp3. The bootstrap
// keeps a tool that the tools folder has already.
mkdirSync(tools, { recursive: true });
writeFileSync(
  join(tools, "ffmpeg"),
  `#!/bin/sh
case " $* " in
  *" -i "*) exec '${realFfmpeg}' -re "$@" ;;
esac
exec '${realFfmpeg}' "$@"
`,
);
chmodSync(join(tools, "ffmpeg"), 0o755);

const { check, finish } = checker();
// Groups that a failed check may have left running, ended at the close.
const leftGroups = new Set();

// Starts the program, has it convert the track into `folder`, and answers the program's pid,
// yt-dlp's group and the mp3's path once the conversion writes the mp3.
async function convertingProgram(folder) {
  const downloads = join(work, folder);
  mkdirSync(downloads, { recursive: true });
  writeFileSync(
    join(options.data, "config.json"),
    JSON.stringify({
      download_dir: downloads,
      default_format: "mp3",
      default_quality: "best",
      auto_update_ytdlp: false,
      filename_template: "%(title)s.%(ext)s",
      check_app_update_on_startup: false,
    }),
  );
  const session = await newSession(program);
  const inPage = (body) =>
    wd("POST", `/session/${session}/execute/sync`, { script: body, args: [] });
  await until("the bridge", () =>
    inPage("return document.readyState === 'complete' && !!window.__vorin;"),
  );
  await until("the tools", () =>
    inPage(`return window.__vorin.invoke("get_tool_status").then((s) => s.yt_dlp_ready,
                                                                  () => false);`),
  );
  await inPage(`const video = await window.__vorin.invoke("analyze_video", { url: "${link}" });
    await window.__vorin.invoke("add_to_queue", { video, format: "mp3", quality: "best" });
    await window.__vorin.invoke("start_queue");
    return null;`);
  const pid = programPid(options["driver-pid"], program);
  if (pid === null) throw new Error("no program process");
  const ytdlp = await until("yt-dlp", () =>
    childrenOf(pid).find((child) => commandLine(child).some((a) => a === join(tools, "yt-dlp"))),
  );
  leftGroups.add(ytdlp);
  const mp3 = join(downloads, `${TRACK.title}.mp3`);
  // The conversion's ffmpeg in yt-dlp's group, with the mp3 open under its final name.
  await until(
    "the conversion",
    () =>
      groupMembers(ytdlp).some((member) => {
        const args = commandLine(member);
        const mp3Out = args.some((a) => a.endsWith(".mp3"));
        return args[0] === realFfmpeg && args.includes("-re") && mp3Out;
      }) && existsSync(mp3),
    120000,
  );
  return { session, pid, ytdlp, mp3 };
}

// Waits for the program to have ended, then for the run's group to have gone, 2 s at most.
async function expectRunGone(pid, ytdlp) {
  await until("the program to end", () => !running(pid), 30000);
  const ended = Date.now();
  while (groupMembers(ytdlp).length > 0) {
    if (Date.now() - ended > 2000) {
      const left = groupMembers(ytdlp).map((m) => `${m} ${commandLine(m).join(" ")}`);
      throw new Error(`the run lives on after its program: ${left.join("; ")}`);
    }
    await sleep(20);
  }
  leftGroups.delete(ytdlp);
}

const ways = [
  {
    name: "closing the window during the mp3 conversion stops the run as a cancel",
    folder: "closed",
    end: ({ session }) => wd("DELETE", `/session/${session}/window`).catch(() => {}),
    cancelled: true,
  },
  {
    name: "SIGTERM during the mp3 conversion stops the run as a cancel",
    folder: "terminated",
    end: ({ pid }) => process.kill(pid, "SIGTERM"),
    cancelled: true,
  },
  {
    name: "kill -9 during the mp3 conversion leaves no process of the run",
    folder: "killed",
    end: ({ pid }) => process.kill(pid, "SIGKILL"),
    cancelled: false,
  },
];

try {
  for (const way of ways) {
    await check(way.name, async () => {
      const run = await convertingProgram(way.folder);
      try {
        await way.end(run);
        await expectRunGone(run.pid, run.ytdlp);
        // The cancel's clean-up took the part of the mp3 away; no conversion can have finished.
        if (way.cancelled && existsSync(run.mp3))
          throw new Error(`a part of the mp3 stays: ${statSync(run.mp3).size} bytes`);
      } finally {
        await wd("DELETE", `/session/${run.session}`, undefined, 10000).catch(() => {});
      }
    });
  }
} finally {
  for (const group of leftGroups) {
    try {
      process.kill(-group, "SIGKILL");
    } catch {}
  }
  // The tools folder is the session's: the real ffmpeg goes back.
  copyFileSync(realFfmpeg, join(tools, "ffmpeg"));
  await site.close();
}

finish();
