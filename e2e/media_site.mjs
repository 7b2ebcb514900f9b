// A video page for yt-dlp's generic extractor, made with ffmpeg and served on 127.0.0.1: a DASH
// manifest with three video renditions and one AAC audio (real formats and qualities) and
// schema.org VideoObject data (title, thumbnail, duration, uploader).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".mpd": "application/dash+xml",
  ".jpg": "image/jpeg",
};

export function makeMedia(ffmpeg, root, seconds) {
  mkdirSync(root, { recursive: true });
  const run = (...args) =>
    execFileSync(ffmpeg, ["-hide_banner", "-loglevel", "error", "-y", ...args], {
      stdio: ["ignore", "ignore", "inherit"],
      timeout: 60000,
    });
  // One-second segments, so that the download reports progress fragment by fragment.
  run(
    ...["-f", "lavfi", "-i", `testsrc2=size=1920x1080:rate=25:duration=${seconds}`],
    ...["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`],
    ...["-map", "0:v", "-map", "0:v", "-map", "0:v", "-map", "1:a"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-g", "25"],
    ...["-b:v:0", "1500k", "-s:v:0", "1920x1080"],
    ...["-b:v:1", "800k", "-s:v:1", "1280x720"],
    ...["-b:v:2", "300k", "-s:v:2", "640x360"],
    ...["-c:a", "aac", "-b:a", "64k"],
    ...["-f", "dash", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0"],
    ...["-adaptation_sets", "id=0,streams=v id=1,streams=a", join(root, "clip.mpd")],
  );
  run("-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1", join(root, "thumb.jpg"));
}

// `seconds` of sound as one FLAC file, "track.flac": a link whose mp3 conversion has a lot to do.
export function makeTrack(ffmpeg, root, seconds) {
  mkdirSync(root, { recursive: true });
  execFileSync(
    ffmpeg,
    [
      ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi"],
      ...["-i", `sine=frequency=440:duration=${seconds}:sample_rate=22050`, "-ac", "1"],
      ...["-c:a", "flac", join(root, "track.flac")],
    ],
    { stdio: ["ignore", "ignore", "inherit"], timeout: 60000 },
  );
}

// Serves `root`; media segments are answered after `segmentDelayMs`, so that a download lasts
// long enough to be watched. After `holdAfter` segments the rest wait for release() (or
// `holdMs`), so that a test sees the download part way however busy the machine is.
// Each of `videos` gets its page, `<id>.html`, over its `media` (the DASH manifest unless told).
// Resolves with { base, requests, release, close }.
export function serveSite(root, { segmentDelayMs, holdAfter, holdMs, videos }) {
  const requests = [];
  let segments = 0;
  let held = [];
  let released = false;
  const release = () => {
    released = true;
    for (const answer of held) answer();
    held = [];
  };
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    requests.push(path);
    const answer = () => {
      let body;
      try {
        body = path.includes("..") ? null : readFileSync(join(root, path));
      } catch {
        body = null;
      }
      if (!body) {
        response.writeHead(404, { "Content-Length": 0 }).end();
        return;
      }
      response.writeHead(200, {
        "Content-Type": TYPES[extname(path)] ?? "application/octet-stream",
        "Content-Length": body.length,
      });
      response.end(request.method === "HEAD" ? undefined : body);
    };
    if (!path.endsWith(".m4s")) return answer();
    segments += 1;
    if (segments <= holdAfter || released) return void setTimeout(answer, segmentDelayMs);
    if (held.length === 0) setTimeout(release, holdMs);
    held.push(answer);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      for (const video of videos) {
        const data = {
          "@context": "https://schema.org",
          "@type": "VideoObject",
          name: video.title,
          thumbnailUrl: `${base}/thumb.jpg`,
          duration: `PT${video.seconds}S`,
          uploadDate: "2024-01-01",
          author: { "@type": "Person", name: video.channel },
          contentUrl: `${base}/${video.media ?? "clip.mpd"}`,
        };
        writeFileSync(
          join(root, `${video.id}.html`),
          `<!DOCTYPE html>
<html><head><title>${video.id}</title>
<script type="application/ld+json">${JSON.stringify(data)}</script>
</head><body>clip</body></html>
`,
        );
      }
      resolve({
        base,
        requests,
        release,
        close: () => {
          server.closeAllConnections();
          return new Promise((done) => server.close(done));
        },
      });
    });
  });
}
