// Measures the program (driven through WebKitWebDriver) and the minimal window (which prints
// READY once its page's first message is answered). Started by bench/startup/run.sh.
import { spawn } from "node:child_process";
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
function treeRssMb(pid) {
  let kb = 0;
  const walk = (p) => {
    try {
      kb += Number(readFileSync(`/proc/${p}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m)[1]);
    } catch {}
    childrenOf(p).forEach(walk);
  };
  walk(pid);
  return kb / 1024;
}

async function measureProgram() {
  const before = new Set(childrenOf(options["driver-pid"]));
  const session = await newSession(options.program);
  const pid = childrenOf(options["driver-pid"]).find((p) => !before.has(p));
  const script = (body) =>
    wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
      args: [],
    });
  // The first command that the bridge answers, stamped in the page.
  let answeredAt;
  while (answeredAt === undefined) {
    const r = await script(
      `if (!window.__vorin) return null; await window.__vorin.invoke("get_queue"); return Date.now();`,
    ).catch(() => null);
    if (typeof r === "number") answeredAt = r;
    else await sleep(20);
  }
  const startup = answeredAt - startedAt(pid);
  await sleep(1500); // let the page settle before reading memory
  const rss = treeRssMb(pid);
  // The page's clock is coarse (1 ms), so each sample is a batch of ten sequential calls.
  const trip = await script(`const times = [];
    for (let b = 0; b < 60; ++b) {
      const t = performance.now();
      for (let i = 0; i < 10; ++i) await window.__vorin.invoke("get_queue");
      times.push((performance.now() - t) / 10);
    }
    times.sort((a, b) => a - b); return times[30];`);
  await wd("DELETE", `/session/${session}`).catch(() => {});
  await sleep(500);
  return { startup, rss, trip };
}

async function measureFloor() {
  const spawnedAt = Date.now();
  const child = spawn(options.floor, [], { stdio: ["ignore", "pipe", "ignore"] });
  const readyAt = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("minimal window: no READY")), 30000);
    child.stdout.on("data", (chunk) => {
      if (chunk.toString().includes("READY")) {
        clearTimeout(timer);
        resolve(Date.now());
      }
    });
  });
  await sleep(1500);
  const rss = treeRssMb(child.pid);
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  return { startup: readyAt - spawnedAt, rss };
}

const program = [];
const floor = [];
for (let i = 0; i < runs; ++i) {
  program.push(await measureProgram());
  floor.push(await measureFloor());
  console.log(
    `run ${i + 1}: program ${program[i].startup.toFixed(0)} ms ${program[i].rss.toFixed(0)} MB, ` +
      `minimal ${floor[i].startup.toFixed(0)} ms ${floor[i].rss.toFixed(0)} MB`,
  );
}
const p = {
  startup: median(program.map((r) => r.startup)),
  rss: median(program.map((r) => r.rss)),
  trip: median(program.map((r) => r.trip)),
};
const f = { startup: median(floor.map((r) => r.startup)), rss: median(floor.map((r) => r.rss)) };
console.log(
  `\nmedian of ${runs} runs          start to first answer   resident memory (with web processes)`,
);
console.log(
  `zirk-vorin                     ${p.startup.toFixed(0).padStart(8)} ms            ${p.rss.toFixed(0).padStart(6)} MB`,
);
console.log(
  `minimal WebKitGTK window       ${f.startup.toFixed(0).padStart(8)} ms            ${f.rss.toFixed(0).padStart(6)} MB`,
);
console.log(
  `ratio                          ${(p.startup / f.startup).toFixed(2).padStart(8)}               ${(p.rss / f.rss).toFixed(2).padStart(6)}`,
);
console.log(
  `get_queue round trip (median of 60 batches of 10, median over runs): ${p.trip.toFixed(3)} ms`,
);
console.log(
  "(the program's start-up includes the driver's session set-up and the setup step's tool probes)",
);
