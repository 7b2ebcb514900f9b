import { useCallback, useEffect, useId, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { invoke, listen } from "../bridge";
import { CrossIcon } from "../components/icons";
import { formatDuration, statusBadgeClasses } from "../lib/display";
import { mapErrorMessage } from "../lib/errors";
import { isDuplicateInQueue } from "../lib/queue";
import type { AppSettings, DownloadProgress, QueueItem, VideoInfo } from "../types";

const FORMATS = ["mp4", "mp3", "m4a"] as const;
const QUALITIES = ["best", "1080p", "720p", "480p"] as const;
const REMOVABLE_STATUSES = new Set(["waiting", "done", "error", "canceled"]);

const card = "rounded-2xl border border-slate-800 bg-slate-900/70 p-5";
const cardTitle = "text-xs font-semibold uppercase tracking-widest text-slate-400";
const selectClass =
  "rounded-lg border border-slate-700 bg-slate-950 px-3 py-2 text-sm text-slate-100 disabled:opacity-60";

function applyProgress(queue: QueueItem[], event: DownloadProgress): QueueItem[] {
  return queue.map((item) =>
    item.id === event.task_id
      ? {
          ...item,
          progress: event.percent ?? item.progress,
          speed: event.speed ?? item.speed,
          eta: event.eta ?? item.eta,
          stage: event.stage,
        }
      : item,
  );
}

export function HomeView({ settings }: { settings: AppSettings | null }) {
  const { t } = useTranslation();
  const formatId = useId();
  const qualityId = useId();

  const [urlInput, setUrlInput] = useState("");
  const [isAnalyzing, setIsAnalyzing] = useState(false);
  const [analyzeError, setAnalyzeError] = useState("");
  const [analyzedVideo, setAnalyzedVideo] = useState<VideoInfo | null>(null);
  const [selectedFormat, setSelectedFormat] = useState("mp4");
  const [selectedQuality, setSelectedQuality] = useState("best");
  const [queue, setQueue] = useState<QueueItem[]>([]);
  const [actionMessage, setActionMessage] = useState("");
  const [isBusy, setIsBusy] = useState(false);
  const [showQueueLog, setShowQueueLog] = useState(false);

  const waitingCount = queue.filter((item) => item.status === "waiting").length;
  const isProcessing = isBusy || queue.some((item) => item.status === "downloading");
  const isAudioFormat = selectedFormat === "mp3" || selectedFormat === "m4a";
  const canAnalyze = !isAnalyzing && urlInput.trim() !== "";

  const refreshQueue = useCallback(() => {
    invoke<QueueItem[]>("get_queue").then(
      (list) => {
        setQueue(list);
        setIsBusy(list.some((item) => item.status === "downloading"));
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    refreshQueue();
    const subscriptions = [
      listen("queue-updated", () => refreshQueue()),
      listen<DownloadProgress>("download-progress", ({ payload }) => {
        // Patch the list as it stands now, never an older copy.
        setQueue((current) => applyProgress(current, payload));
        if (payload.stage === "done") setIsBusy(false);
      }),
    ].map((pending) => pending.catch(() => null));
    return () => {
      // A subscription still pending at unmount is stopped as soon as it answers.
      for (const pending of subscriptions) void pending.then((stop) => stop?.());
    };
  }, [refreshQueue]);

  // Every settings record brings its saved defaults, whatever was picked before.
  useEffect(() => {
    if (!settings) return;
    setSelectedFormat(settings.default_format);
    setSelectedQuality(settings.default_quality);
  }, [settings]);

  function handleUrlChange(value: string) {
    setUrlInput(value);
    setAnalyzedVideo(null);
    setAnalyzeError("");
    setActionMessage("");
  }

  async function handleAnalyze(e: FormEvent) {
    e.preventDefault();
    const url = urlInput.trim();
    if (!url || isAnalyzing) return;
    setIsAnalyzing(true);
    setAnalyzedVideo(null);
    setAnalyzeError("");
    setActionMessage("");
    try {
      const video = await invoke<VideoInfo>("analyze_video", { url });
      const list = await invoke<QueueItem[]>("get_queue");
      setQueue(list);
      if (isDuplicateInQueue(video, list)) setAnalyzeError(t("errors.duplicateQueueItem"));
      else setAnalyzedVideo(video);
    } catch (error) {
      setAnalyzeError(mapErrorMessage(error, t));
    } finally {
      setIsAnalyzing(false);
    }
  }

  function handleFormatChange(format: string) {
    setSelectedFormat(format);
    if (format === "mp3" || format === "m4a") setSelectedQuality("best");
  }

  async function handleAddToQueue() {
    if (!analyzedVideo) return;
    try {
      await invoke("add_to_queue", { video: analyzedVideo, format: selectedFormat, quality: selectedQuality });
      setAnalyzedVideo(null);
      setUrlInput("");
      setActionMessage("");
    } catch (error) {
      setActionMessage(mapErrorMessage(error, t));
    }
  }

  async function handleStartQueue() {
    try {
      await invoke("start_queue");
    } catch (error) {
      setActionMessage(mapErrorMessage(error, t));
    }
  }

  const handleRemove = (id: string) => void invoke("remove_from_queue", { id }).catch(() => {});
  const handleCancel = () => void invoke("cancel_download").catch(() => {});
  const handleOpenFolder = (path: string) => void invoke("open_file_location", { path }).catch(() => {});

  const statusText = (status: string) => t(`status.${status}`, { defaultValue: status });

  return (
    <div className="flex flex-1 flex-col gap-4">
      <section className={card}>
        <form className="flex gap-3" onSubmit={handleAnalyze}>
          <input
            type="text"
            data-testid="url-input"
            aria-label={t("home.urlPlaceholder")}
            className="min-w-0 flex-1 rounded-lg border border-slate-700 bg-slate-950 px-4 py-2.5 text-sm text-slate-100 placeholder:text-slate-500 focus:border-red-500 focus:outline-none"
            placeholder={t("home.urlPlaceholder")}
            value={urlInput}
            onChange={(e) => handleUrlChange(e.target.value)}
          />
          <button
            type="submit"
            disabled={!canAnalyze}
            className="rounded-lg bg-red-600 px-5 py-2.5 text-sm font-semibold text-white hover:bg-red-500 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {isAnalyzing ? t("home.analyzing") : t("home.analyze")}
          </button>
        </form>
        {isAnalyzing && <p className="mt-3 text-center text-sm text-slate-500">{t("home.loadingInfo")}</p>}
        {analyzeError && (
          <div role="alert" className="mt-3 rounded-lg bg-red-950/60 px-4 py-2 text-sm text-red-400">
            {analyzeError}
          </div>
        )}
      </section>

      {analyzedVideo && (
        <section className={card} data-testid="preview-card">
          <div className="flex gap-4">
            {analyzedVideo.thumbnail && (
              <img
                src={analyzedVideo.thumbnail}
                alt={analyzedVideo.title}
                className="h-28 w-48 shrink-0 rounded-lg object-cover"
              />
            )}
            <div className="min-w-0 space-y-1">
              <h2 className="line-clamp-2 text-lg font-semibold text-white">{analyzedVideo.title}</h2>
              <p className="text-sm text-slate-400">{analyzedVideo.channel}</p>
              <p className="text-sm text-slate-400" data-testid="preview-duration">
                {formatDuration(analyzedVideo.duration)}
              </p>
            </div>
          </div>
          <div className="mt-4 flex flex-wrap items-end gap-4">
            <div className="flex flex-col gap-1">
              <label htmlFor={formatId} className="text-xs text-slate-400">
                {t("home.format")}
              </label>
              <select
                id={formatId}
                className={selectClass}
                value={selectedFormat}
                onChange={(e) => handleFormatChange(e.target.value)}
              >
                {FORMATS.map((format) => (
                  <option key={format} value={format}>
                    {format.toUpperCase()}
                  </option>
                ))}
              </select>
            </div>
            <div className="flex flex-col gap-1">
              <label htmlFor={qualityId} className="text-xs text-slate-400">
                {t("home.quality")}
              </label>
              <select
                id={qualityId}
                className={selectClass}
                value={selectedQuality}
                disabled={isAudioFormat}
                onChange={(e) => setSelectedQuality(e.target.value)}
              >
                {isAudioFormat ? (
                  <option value="best">{t("home.qualityAutoAudio")}</option>
                ) : (
                  QUALITIES.map((quality) => (
                    <option key={quality} value={quality}>
                      {t(`quality.${quality}`, { defaultValue: quality })}
                    </option>
                  ))
                )}
              </select>
              {isAudioFormat && <p className="text-xs text-slate-500">{t("home.qualityVideoOnlyHint")}</p>}
            </div>
            <button
              type="button"
              className="rounded-lg bg-emerald-600 px-5 py-2 text-sm font-semibold text-white hover:bg-emerald-500"
              onClick={handleAddToQueue}
            >
              {t("home.addToQueue")}
            </button>
          </div>
          {actionMessage && <p className="mt-3 text-sm text-amber-400">{actionMessage}</p>}
        </section>
      )}

      <section className={card} data-testid="queue-card">
        <div className="flex items-center justify-between gap-3">
          <h2 className={cardTitle}>
            {t("home.queueTitle")} ({queue.length})
          </h2>
          <div className="flex gap-2">
            {isProcessing && (
              <button
                type="button"
                className="rounded-lg bg-amber-500 px-4 py-2 text-sm font-semibold text-slate-950 hover:bg-amber-400"
                onClick={handleCancel}
              >
                {t("home.cancelDownload")}
              </button>
            )}
            <button
              type="button"
              disabled={waitingCount === 0 || isProcessing}
              className="rounded-lg bg-red-600 px-4 py-2 text-sm font-semibold text-white hover:bg-red-500 disabled:cursor-not-allowed disabled:opacity-50"
              onClick={handleStartQueue}
            >
              {isProcessing ? t("home.processing") : t("home.startQueue")}
            </button>
          </div>
        </div>
        {queue.length === 0 ? (
          <p className="py-8 text-center text-sm text-slate-500">{t("home.emptyQueue")}</p>
        ) : (
          <ul className="mt-4 space-y-2">
            {queue.map((item) => (
              <li
                key={item.id}
                data-testid="queue-item"
                className="flex items-center gap-3 rounded-xl border border-slate-800 bg-slate-950/60 p-3"
              >
                {item.video.thumbnail && (
                  <img src={item.video.thumbnail} alt="" className="h-10 w-16 shrink-0 rounded object-cover" />
                )}
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm font-medium text-white">{item.video.title}</p>
                  <p className="text-xs text-slate-400">
                    {item.video.channel} - {formatDuration(item.video.duration)}
                  </p>
                  {item.status === "downloading" && (
                    <div className="mt-1 flex items-center gap-2 text-xs text-slate-300" data-testid="progress-line">
                      <div className="h-1.5 w-32 overflow-hidden rounded-full bg-slate-800">
                        <div
                          className="h-full bg-blue-500"
                          style={{ width: `${Math.min(100, Math.max(0, item.progress))}%` }}
                        />
                      </div>
                      <span>{item.progress.toFixed(1)}%</span>
                      {item.speed && <span>{item.speed}</span>}
                      {item.eta && <span>ETA {item.eta}</span>}
                    </div>
                  )}
                  {item.status === "error" && item.error_message && (
                    <p className="mt-1 text-xs text-red-400">{item.error_message}</p>
                  )}
                </div>
                <span className="shrink-0 rounded-md bg-slate-800 px-2 py-1 text-xs text-slate-300">
                  {item.format.toUpperCase()} {item.quality}
                </span>
                <span
                  data-testid="status-badge"
                  className={`shrink-0 rounded-md px-2 py-1 text-xs font-medium ${statusBadgeClasses(item.status)}`}
                >
                  {statusText(item.status)}
                </span>
                {item.status === "done" && item.output_path && (
                  <button
                    type="button"
                    title={t("home.openFolder")}
                    className="shrink-0 rounded-lg border border-emerald-500 px-3 py-1 text-xs text-emerald-400 hover:bg-emerald-500/10"
                    onClick={() => handleOpenFolder(item.output_path!)}
                  >
                    {t("home.openFolder")}
                  </button>
                )}
                {REMOVABLE_STATUSES.has(item.status) && (
                  <button
                    type="button"
                    title={t("home.removeFromQueue")}
                    aria-label={t("home.removeFromQueue")}
                    className="shrink-0 rounded-md p-1 text-slate-500 hover:bg-slate-800 hover:text-red-400"
                    onClick={() => handleRemove(item.id)}
                  >
                    <CrossIcon size={16} />
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>

      {queue.length > 0 && (
        <section className={card} data-testid="queue-log-card">
          <div className="flex items-center justify-between">
            <h2 className={cardTitle}>{t("home.queueLogTitle")}</h2>
            <button
              type="button"
              className="rounded-lg border border-slate-700 px-3 py-1 text-xs text-slate-300 hover:bg-slate-800"
              onClick={() => setShowQueueLog((shown) => !shown)}
            >
              {showQueueLog ? t("home.hideQueueLog") : t("home.showQueueLog")}
            </button>
          </div>
          {showQueueLog && (
            <div className="mt-3 max-h-56 overflow-y-auto rounded-lg bg-slate-950 p-3 font-mono text-xs">
              {queue.map((item) => {
                const status = statusText(item.status);
                const color =
                  item.status === "error"
                    ? "text-red-400"
                    : item.status === "done"
                      ? "text-emerald-400"
                      : "text-amber-400";
                return (
                  <p
                    key={item.id}
                    data-testid="queue-log-line"
                    className="truncate"
                    title={`${item.video.webpage_url} : ${item.video.title} : ${status}`}
                  >
                    <span className="text-slate-500">{item.video.webpage_url}</span> : {item.video.title} :{" "}
                    <span className={color}>{status}</span>
                  </p>
                );
              })}
            </div>
          )}
        </section>
      )}
    </div>
  );
}
