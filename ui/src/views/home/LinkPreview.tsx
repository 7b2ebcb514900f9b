import { useEffect, useId, useRef, useState, type FormEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../bridge";
import { Thumbnail } from "../../components/Thumbnail";
import { UnlistedOption } from "../../components/UnlistedOption";
import { FORMATS, formatDuration, isAudio, QUALITIES } from "../../lib/display";
import { mapErrorMessage } from "../../lib/errors";
import { takeFocusFrom } from "../../lib/focus";
import { isDuplicateInQueue } from "../../lib/queue";
import { button, card, errorBox, linkField, select, TEXT, TONE_TEXT } from "../../lib/theme";
import type { AppSettings, QueueItem, VideoInfo } from "../../types";

interface LinkPreviewProps {
  settings: AppSettings | null;
  /** The message of a failed add or start; drawn inside the preview while there is one. */
  actionMessage: string;
  onActionMessage: (message: string) => void;
  /** Told whether the preview card is shown, each time that changes. */
  onPreviewShown: (shown: boolean) => void;
  /** The queue as read during an analysis. */
  onQueueRead: (queue: QueueItem[]) => void;
  /** The link field, where the focus goes when there is nothing else to do. */
  linkInput: RefObject<HTMLInputElement | null>;
}

/** Where the focus goes once an analysis has ended, unless the user has moved it meanwhile. */
interface AnalyzeEnd {
  to: "format" | "link";
  from: Element | null;
}

/** The link card and, once a link is analysed, the preview card with its choices and the add button. */
export function LinkPreview({
  settings,
  actionMessage,
  onActionMessage,
  onPreviewShown,
  onQueueRead,
  linkInput,
}: LinkPreviewProps) {
  const { t } = useTranslation();
  const [urlInput, setUrlInput] = useState("");
  const [isAnalyzing, setIsAnalyzing] = useState(false);
  const [analyzeError, setAnalyzeError] = useState("");
  const [analyzedVideo, setAnalyzedVideo] = useState<VideoInfo | null>(null);
  const [selectedFormat, setSelectedFormat] = useState("mp4");
  const [selectedQuality, setSelectedQuality] = useState("best");
  const formatSelect = useRef<HTMLSelectElement>(null);
  const [analyzeEnd, setAnalyzeEnd] = useState<AnalyzeEnd | null>(null);
  // Counts the edits of the link field, so that an analysis can tell whether the user typed on.
  const edits = useRef(0);

  const canAnalyze = !isAnalyzing && urlInput.trim() !== "";

  const previewShown = analyzedVideo !== null;
  useEffect(() => onPreviewShown(previewShown), [previewShown, onPreviewShown]);

  // Every settings record brings its saved defaults, whatever was picked before.
  useEffect(() => {
    if (!settings) return;
    setSelectedFormat(settings.default_format);
    setSelectedQuality(settings.default_quality);
  }, [settings]);

  // The Analyse button is disabled while it runs, which drops the focus: it goes on to the
  // preview's first choice, or back to the link field with the message under it.
  useEffect(() => {
    if (!analyzeEnd) return;
    takeFocusFrom(analyzeEnd.to === "format" ? formatSelect.current : linkInput.current, analyzeEnd.from);
  }, [analyzeEnd, linkInput]);

  function handleUrlChange(value: string) {
    edits.current += 1;
    setUrlInput(value);
    setAnalyzedVideo(null);
    setAnalyzeError("");
    onActionMessage("");
  }

  async function handleAnalyze(e: FormEvent) {
    e.preventDefault();
    const url = urlInput.trim();
    if (!url || isAnalyzing) return;
    // The field (Enter) or the button (a click) that asked.
    const from = document.activeElement;
    const editsBefore = edits.current;
    let to: AnalyzeEnd["to"] = "link";
    setIsAnalyzing(true);
    setAnalyzedVideo(null);
    setAnalyzeError("");
    onActionMessage("");
    try {
      const video = await invoke("analyze_video", { url });
      const list = await invoke("get_queue");
      onQueueRead(list);
      if (isDuplicateInQueue(video, list)) {
        setAnalyzeError(t("errors.duplicateQueueItem"));
      } else {
        setAnalyzedVideo(video);
        to = "format";
      }
    } catch (error) {
      setAnalyzeError(mapErrorMessage(error, t));
    } finally {
      setIsAnalyzing(false);
      // Someone typing on in the field keeps it.
      setAnalyzeEnd({ to, from: edits.current === editsBefore ? from : null });
    }
  }

  function handleFormatChange(format: string) {
    setSelectedFormat(format);
    if (isAudio(format)) setSelectedQuality("best");
  }

  async function handleAddToQueue() {
    if (!analyzedVideo) return;
    try {
      await invoke("add_to_queue", { video: analyzedVideo, format: selectedFormat, quality: selectedQuality });
      setAnalyzedVideo(null);
      setUrlInput("");
      onActionMessage("");
      // The add button goes with the preview; the field is where the next link goes.
      linkInput.current?.focus();
    } catch (error) {
      onActionMessage(mapErrorMessage(error, t));
    }
  }

  return (
    <>
      <section className={card}>
        <form className="flex gap-3" onSubmit={handleAnalyze}>
          <input
            ref={linkInput}
            type="text"
            data-testid="url-input"
            autoFocus
            aria-label={t("home.urlPlaceholder")}
            className={linkField}
            placeholder={t("home.urlPlaceholder")}
            value={urlInput}
            onChange={(e) => handleUrlChange(e.target.value)}
          />
          <button type="submit" disabled={!canAnalyze} className={button("red", "large")}>
            {isAnalyzing ? t("home.analyzing") : t("home.analyze")}
          </button>
        </form>
        {isAnalyzing && <p className={`mt-3 text-center text-sm ${TEXT.faint}`}>{t("home.loadingInfo")}</p>}
        {analyzeError && (
          <div role="alert" className={`mt-3 break-words ${errorBox}`}>
            {analyzeError}
          </div>
        )}
      </section>

      {analyzedVideo && (
        <VideoPreview
          video={analyzedVideo}
          format={selectedFormat}
          quality={selectedQuality}
          message={actionMessage}
          formatSelect={formatSelect}
          onFormatChange={handleFormatChange}
          onQualityChange={setSelectedQuality}
          onAdd={handleAddToQueue}
        />
      )}
    </>
  );
}

interface VideoPreviewProps {
  video: VideoInfo;
  format: string;
  quality: string;
  message: string;
  formatSelect: RefObject<HTMLSelectElement | null>;
  onFormatChange: (format: string) => void;
  onQualityChange: (quality: string) => void;
  onAdd: () => void;
}

function VideoPreview({
  video,
  format,
  quality,
  message,
  formatSelect,
  onFormatChange,
  onQualityChange,
  onAdd,
}: VideoPreviewProps) {
  const { t } = useTranslation();
  const formatId = useId();
  const qualityId = useId();
  const audio = isAudio(format);

  return (
    <section className={card} data-testid="preview-card">
      <div className="flex gap-4">
        <Thumbnail src={video.thumbnail} alt={video.title} className="h-28 w-48 shrink-0 rounded-lg object-cover" />
        <div className="min-w-0 flex-1 space-y-1">
          {/* A title or a channel in another script sets its own direction. */}
          <h2
            dir="auto"
            className={`line-clamp-2 break-words text-lg font-semibold ${TEXT.strong}`}
            title={video.title}
          >
            {video.title}
          </h2>
          <p dir="auto" className={`truncate text-sm ${TEXT.detail}`} title={video.channel}>
            {video.channel}
          </p>
          <p className={`text-sm ${TEXT.detail}`} data-testid="preview-duration">
            {formatDuration(video.duration)}
          </p>
        </div>
      </div>
      {/* While the hint shows, the room under the row is its line. */}
      <div data-testid="preview-controls" className={`mt-4 flex flex-wrap items-end gap-4 ${audio ? "pb-5" : ""}`}>
        <div className="flex flex-col gap-1">
          <label htmlFor={formatId} className={`text-xs ${TEXT.detail}`}>
            {t("home.format")}
          </label>
          <select
            ref={formatSelect}
            id={formatId}
            className={select}
            value={format}
            onChange={(e) => onFormatChange(e.target.value)}
          >
            {FORMATS.map((value) => (
              <option key={value} value={value}>
                {value.toUpperCase()}
              </option>
            ))}
            <UnlistedOption options={FORMATS} value={format} />
          </select>
        </div>
        <div className="relative flex flex-col gap-1">
          <label htmlFor={qualityId} className={`text-xs ${TEXT.detail}`}>
            {t("home.quality")}
          </label>
          <select
            id={qualityId}
            className={select}
            value={quality}
            disabled={audio}
            onChange={(e) => onQualityChange(e.target.value)}
          >
            {audio ? (
              <option value="best">{t("home.qualityAutoAudio")}</option>
            ) : (
              <>
                {QUALITIES.map((value) => (
                  <option key={value} value={value}>
                    {t(`quality.${value}`, { defaultValue: value })}
                  </option>
                ))}
                <UnlistedOption options={QUALITIES} value={quality} />
              </>
            )}
          </select>
          {/* Out of the flow, so that the row keeps the three controls level. */}
          {audio && (
            <p
              data-testid="quality-hint"
              className={`absolute left-0 top-full mt-1 whitespace-nowrap text-xs ${TEXT.faint}`}
            >
              {t("home.qualityVideoOnlyHint")}
            </p>
          )}
        </div>
        <button type="button" className={button("green")} onClick={onAdd}>
          {t("home.addToQueue")}
        </button>
      </div>
      {message && <p className={`mt-3 break-words text-sm ${TONE_TEXT.notice}`}>{message}</p>}
    </section>
  );
}
