// The little that the end-to-end test and the start-up benchmark need: plain WebDriver calls
// over HTTP and a look at processes in /proc.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";

// --key=value arguments.
export const options = Object.fromEntries(
  process.argv.slice(2).map((a) => a.replace(/^--/, "").split(/=(.*)/s).slice(0, 2)),
);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The first truthy answer of `probe`, asked every `stepMs` until `timeoutMs` have passed.
export async function waitFor(what, probe, timeoutMs = 15000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const last = await probe();
    if (last) return last;
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export async function wd(method, path, body, timeoutMs = 30000) {
  const response = await fetch(`${options.driver}${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const data = await response.json();
  if (!response.ok) {
    const v = data.value || {};
    throw new Error(`${method} ${path}: ${v.error} ${v.message}`);
  }
  return data.value;
}

// Named checks: each prints ok or FAIL; `onFail` may add to a failure (or rethrow to stop).
export function checker(onFail = async () => {}) {
  const results = [];
  async function check(name, body) {
    try {
      await body();
      results.push([name, null]);
      console.log(`ok    ${name}`);
    } catch (e) {
      results.push([name, e]);
      console.log(`FAIL  ${name}\n      ${e.message}`);
      await onFail(e);
    }
  }
  // Prints the closing count and ends the process with its verdict.
  function finish() {
    const failed = results.filter(([, e]) => e).length;
    console.log(`${results.length - failed} passed, ${failed} failed`);
    process.exit(failed === 0 ? 0 : 1);
  }
  return { results, check, finish };
}

// A new session whose browser is the program, driven with --automation.
export async function newSession(program) {
  const created = await wd(
    "POST",
    "/session",
    {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } },
      },
    },
    60000,
  );
  return created.sessionId;
}

// The fields of /proc/PID/stat after the command name: [state, ppid, ...].
export function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

export function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(statFields(entry)[1]) === Number(pid)) found.push(Number(entry));
    } catch {}
  }
  return found;
}

// The process of `program` that the driver started, found by its executable; null when none.
export function programPid(driverPid, program) {
  return (
    childrenOf(driverPid).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false;
      }
    }) ?? null
  );
}

export function running(pid) {
  try {
    return statFields(pid)[0] !== "Z";
  } catch {
    return false;
  }
}
