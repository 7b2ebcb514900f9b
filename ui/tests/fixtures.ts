import type { AppSettings, QueueItem, QueueStatus, VideoInfo } from "../src/types";

export function video(overrides: Partial<VideoInfo> = {}): VideoInfo {
  return {
    id: "abc123",
    title: "Sample clip",
    thumbnail: "http://127.0.0.1/thumb.jpg",
    duration: 3725,
    channel: "Sample channel",
    webpage_url: "https://www.youtube.com/watch?v=abc123",
    ...overrides,
  };
}

export function item(status: QueueStatus, overrides: Partial<QueueItem> = {}): QueueItem {
  return {
    id: `item-${status}`,
    video: video(),
    format: "mp4",
    quality: "best",
    status,
    added_at: 0,
    progress: 0,
    speed: null,
    eta: null,
    stage: "",
    output_path: null,
    error_message: null,
    ...overrides,
  };
}

export function settings(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    download_dir: "/home/user/Downloads",
    default_format: "mp4",
    default_quality: "best",
    auto_update_ytdlp: true,
    filename_template: "%(title)s.%(ext)s",
    check_app_update_on_startup: false,
    ...overrides,
  };
}
