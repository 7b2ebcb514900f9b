// The loopback release servers of the update end-to-end test, both HTTPS on 127.0.0.1: the
// GitHub API with the yt-dlp release and its assets (--github), and the application's update
// endpoint with its manifest and installer (--update). A request for /PATH on a server is
// answered with the file <www>/<github|update>/PATH, read anew each time, so the test can
// change an answer between two requests. Every request is appended to --log as one JSON line.
//
// The first release request and the first manifest request wait for each other (at most
// HOLD_MS): when both arrive while the other is still open, the two checks ran at the same
// time, and the log says so with "overlap": true.
import { createHash } from "node:crypto";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join, normalize } from "node:path";

import { options } from "./webdriver.mjs";

const HOLD_MS = 10000;
const RELEASE_PATH = "/repos/yt-dlp/yt-dlp/releases/latest";
const MANIFEST_PATH = "/latest.json";

const tls = { cert: readFileSync(options.cert), key: readFileSync(options.key) };
let sequence = 0;

// The first request of each kind: { open, release(overlap) } while it waits.
const first = { release: null, manifest: null };
function rendezvous(kind) {
  if (first[kind]) return Promise.resolve(null);
  const other = kind === "release" ? "manifest" : "release";
  return new Promise((resolve) => {
    const me = { open: true };
    first[kind] = me;
    const finish = (overlap) => {
      if (!me.open) return;
      me.open = false;
      clearTimeout(me.timer);
      resolve(overlap);
    };
    me.release = finish;
    if (first[other]?.open) {
      first[other].release(true);
      finish(true);
    } else if (first[other]) {
      finish(false);
    } else {
      me.timer = setTimeout(() => finish(false), HOLD_MS);
    }
  });
}

function watched() {
  try {
    return createHash("sha256").update(readFileSync(options.watch)).digest("hex");
  } catch {
    return null;
  }
}

function serve(name, root) {
  return async (request, response) => {
    const arrived = { seq: ++sequence, server: name, method: request.method, path: request.url };
    // Headers as sent, in order.
    const headers = [];
    for (let i = 0; i < request.rawHeaders.length; i += 2)
      headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
    arrived.headers = headers;
    arrived.watched = watched();

    const kind =
      name === "github" && request.url === RELEASE_PATH
        ? "release"
        : name === "update" && request.url === MANIFEST_PATH
          ? "manifest"
          : null;
    if (kind) {
      const overlap = await rendezvous(kind);
      if (overlap !== null) arrived.overlap = overlap;
    }

    let status = 200;
    let body = Buffer.alloc(0);
    const path = normalize(decodeURIComponent(request.url.split("?")[0]));
    if (request.method !== "GET") {
      status = 405;
    } else if (!path.startsWith("/") || path.includes("..")) {
      status = 404;
    } else {
      try {
        body = readFileSync(join(root, path));
      } catch {
        status = 404;
      }
    }
    arrived.status = status;
    arrived.bytes = body.length;
    appendFileSync(options.log, `${JSON.stringify(arrived)}\n`);
    const type =
      path.endsWith(".json") || kind === "release"
        ? "application/json"
        : "application/octet-stream";
    response.writeHead(status, { "Content-Type": type, "Content-Length": body.length });
    response.end(body);
  };
}

// "https://127.0.0.1:PORT" → PORT; nothing but the loopback address is served.
function port(base) {
  const url = new URL(base);
  if (url.protocol !== "https:" || url.hostname !== "127.0.0.1")
    throw new Error(`not loopback: ${base}`);
  return Number(url.port);
}

const listening = [
  ["github", options.github],
  ["update", options.update],
].map(
  ([name, base]) =>
    new Promise((resolve, reject) => {
      const server = createServer(tls, serve(name, join(options.www, name)));
      server.on("error", reject);
      server.listen(port(base), "127.0.0.1", () => resolve(server));
    }),
);

try {
  await Promise.all(listening);
} catch (e) {
  console.error(`update server: ${e.message}`);
  process.exit(1);
}
writeFileSync(options.ready, "");
console.log(`update server: ${options.github} and ${options.update}`);
process.on("SIGTERM", () => process.exit(0));
