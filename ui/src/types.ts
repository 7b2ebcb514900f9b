// Records exchanged with the native core, field names as they travel in JSON.

export interface AppSettings {
  download_dir: string;
  default_format: string;
  default_quality: string;
  auto_update_ytdlp: boolean;
  filename_template: string;
  check_app_update_on_startup: boolean;
}

export interface VideoInfo {
  id: string;
  title: string;
  thumbnail: string;
  duration: number | null;
  channel: string;
  webpage_url: string;
}

export interface ToolStatus {
  yt_dlp_version: string | null;
  yt_dlp_ready: boolean;
  ffmpeg_version: string | null;
  ffmpeg_ready: boolean;
  tools_dir: string;
}

export type QueueStatus =
  | "waiting"
  | "downloading"
  | "merging"
  | "converting"
  | "done"
  | "error"
  | "canceled";

export interface QueueItem {
  id: string;
  video: VideoInfo;
  format: string;
  quality: string;
  status: QueueStatus;
  added_at: number;
  progress: number;
  speed: string | null;
  eta: string | null;
  stage: string;
  output_path: string | null;
  error_message: string | null;
}

export interface DownloadProgress {
  task_id: string;
  stage: string;
  percent: number | null;
  speed: string | null;
  eta: string | null;
  message: string | null;
}

export interface YtdlpUpdateInfo {
  current: string;
  latest: string;
  update_available: boolean;
}

export interface AppUpdateInfo {
  configured: boolean;
  current: string;
  latest: string | null;
  update_available: boolean;
  notes: string | null;
  message: string | null;
}
