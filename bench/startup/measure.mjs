// Measures the program and the minimal window in the same way, one after the other in each run:
// both launched by WebKitWebDriver, both timed from process start to the first answer of a
// bridge message sent from the page (the program's get_settings, which needs no tool; the
// minimal page's one message). For the program also the answer of get_tool_status, which waits
// for the tools. A first start, not counted, installs the tools, as a user's first start does.
// Started by bench/startup/run.sh.
import { readFileSync } from "node:fs";

import { childrenOf, newSession, options, sleep, statFields, wd } from "../../e2e/webdriver.mjs";

const runs = Number(options.runs);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Process start as wall-clock milliseconds, from /proc.
const bootMs = Number(readFileSync("/proc/stat", "utf8").match(/^btime (\d+)$/m)[1]) * 1000;
const ticks = 100; // USER_HZ on Linux
const rawStart = (pid) => bootMs + (Number(statFields(pid)[19]) * 1000) / ticks;
// btime is whole seconds; this process's own start, which Node knows finely, corrects it.
const correction = performance.timeOrigin - rawStart(process.pid);
const startedAt = (pid) => rawStart(pid) + correction;

// Resident and private memory (MB) of a process and everything below it, and per kind of
// process: the program itself ("ui") and WebKit's web and network processes.
function memoryOf(pid) {
  const total = { rss: 0, private: 0 };
  const kinds = {};
  const walk = (p) => {
    try {
      const status = readFileSync(`/proc/${p}/status`, "utf8");
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kb = (text, key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))[1]);
      const rss = kb(status, "VmRSS") / 1024;
      const own = (kb(rollup, "Private_Clean") + kb(rollup, "Private_Dirty")) / 1024;
      // The kernel keeps 15 characters of a name: WebKitWebProces, WebKitNetworkPr.
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      const kind =
        p === pid ? "ui" : /WebProces/.test(name) ? "web" : /NetworkPr/.test(name) ? "network" : name;
      total.rss += rss;
      total.private += own;
      kinds[kind] = (kinds[kind] ?? 0) + own;
    } catch {}
    childrenOf(p).forEach(walk);
  };
  walk(pid);
  return { ...total, kinds };
}

async function measure(binary, firstAnswer, roundTrip) {
  const before = new Set(childrenOf(options["driver-pid"]));
  const session = await newSession(binary);
  const pid = childrenOf(options["driver-pid"]).find((p) => !before.has(p));
  const script = (body) =>
    wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
      args: [],
    });
  // The first answer, stamped in the page; for the program also the tools' answer.
  let answeredAt;
  while (answeredAt === undefined) {
    const r = await script(firstAnswer).catch(() => null);
    if (typeof r === "number" || Array.isArray(r)) answeredAt = [r].flat();
    else await sleep(20);
  }
  const startup = answeredAt[0] - startedAt(pid);
  const tools = answeredAt.length > 1 ? answeredAt[1] - startedAt(pid) : undefined;
  await sleep(1500); // let the page settle before reading memory
  const memory = memoryOf(pid);
  const trip = roundTrip ? await script(roundTrip) : undefined;
  await wd("DELETE", `/session/${session}`).catch(() => {});
  await sleep(500);
  return { startup, tools, trip, ...memory };
}

const programAnswer = `if (!window.__vorin) return null;
  const stamp = () => Date.now();
  const first = window.__vorin.invoke("get_settings").then(stamp);
  const tools = window.__vorin.invoke("get_tool_status").then(stamp);
  return [await first, await tools];`;
const floorAnswer = `const floor = window.webkit && window.webkit.messageHandlers.floor;
  if (!floor) return null; await floor.postMessage("ready"); return Date.now();`;

// The page's clock is coarse (1 ms), so each sample is a batch of ten sequential calls.
const programTrip = `const times = [];
  for (let b = 0; b < 60; ++b) {
    const t = performance.now();
    for (let i = 0; i < 10; ++i) await window.__vorin.invoke("get_queue");
    times.push((performance.now() - t) / 10);
  }
  times.sort((a, b) => a - b); return times[30];`;

await measure(options.program, programAnswer);
const program = [];
const floor = [];
for (let i = 0; i < runs; ++i) {
  program.push(await measure(options.program, programAnswer, programTrip));
  floor.push(await measure(options.floor, floorAnswer));
  const line = (r) =>
    `${r.startup.toFixed(0)} ms ${r.rss.toFixed(0)} MB (private ${Object.entries(r.kinds)
      .map(([k, mb]) => `${k} ${mb.toFixed(0)}`)
      .join(", ")})`;
  console.log(
    `run ${i + 1}: program ${line(program[i])}, tools answered at ${program[i].tools.toFixed(0)} ms\n` +
      `       minimal ${line(floor[i])}`,
  );
}
const summary = (rows) => ({
  startup: median(rows.map((r) => r.startup)),
  rss: median(rows.map((r) => r.rss)),
  private: median(rows.map((r) => r.private)),
});
const p = {
  ...summary(program),
  tools: median(program.map((r) => r.tools)),
  trip: median(program.map((r) => r.trip)),
};
const f = summary(floor);
const row = (name, r) =>
  `${name.padEnd(30)} ${r.startup.toFixed(0).padStart(8)} ms  ${r.rss.toFixed(0).padStart(13)} MB  ${r.private.toFixed(0).padStart(13)} MB`;
console.log(`\nmedian of ${runs} runs            first answer   resident memory   private memory`);
console.log(`${"".padEnd(30)}                   (with web processes)`);
console.log(row("zirk-vorin (get_settings)", p));
console.log(row("minimal WebKitGTK window", f));
console.log(
  `${"ratio".padEnd(30)} ${(p.startup / f.startup).toFixed(2).padStart(8)}     ${(p.rss / f.rss).toFixed(2).padStart(13)}     ${(p.private / f.private).toFixed(2).padStart(13)}`,
);
console.log(`zirk-vorin get_tool_status answered at ${p.tools.toFixed(0)} ms (median)`);
console.log(
  `get_queue round trip (median of 60 batches of 10, median over runs): ${p.trip.toFixed(3)} ms`,
);
