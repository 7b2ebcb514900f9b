import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../bridge";
import { CrossIcon } from "../../components/icons";
import { Thumbnail } from "../../components/Thumbnail";
import { formatDuration, statusText } from "../../lib/display";
import { mapErrorMessage } from "../../lib/errors";
import { takeFocusFrom } from "../../lib/focus";
import {
  button,
  card,
  cardTitle,
  crossButton,
  PROGRESS_FILL,
  PROGRESS_TRACK,
  QUEUE_ROW,
  statusBadgeClasses,
  TAG,
  TEXT,
  TONE_TEXT,
} from "../../lib/theme";
import type { QueueItem } from "../../types";

const REMOVABLE_STATUSES = new Set(["waiting", "done", "error", "canceled"]);

interface QueueListProps {
  queue: QueueItem[];
  /** The last read found an item downloading. */
  isBusy: boolean;
  /** Reads the queue again; settles once the read is done. */
  readQueue: () => Promise<void>;
  onStartFailed: (message: string) => void;
  /** Why the last start failed, when no preview card shows it. */
  startMessage: string;
  /** The link field, where the focus goes when the card has nothing left to press. */
  linkInput: RefObject<HTMLInputElement | null>;
}

/** A removal asked for, until a read no longer lists its item. */
interface Removal {
  id: string;
  /** The ids of the rows below it, nearest first. */
  below: string[];
}

/** The queue card: its title, the start and cancel buttons, and one row per item. */
export function QueueList({ queue, isBusy, readQueue, onStartFailed, startMessage, linkInput }: QueueListProps) {
  const { t } = useTranslation();
  const [isStarting, setIsStarting] = useState(false);
  // Raised at the press itself: a second press before the button is drawn again finds it.
  const starting = useRef(false);
  const startButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  // The remove cross of each row that has one, by item id.
  const crosses = useRef(new Map<string, HTMLButtonElement>());
  const removal = useRef<Removal | null>(null);
  const wasProcessing = useRef(false);
  // Counts the presses of Start whose answer and read are in.
  const [startsSettled, setStartsSettled] = useState(0);
  const waitingCount = queue.filter((item) => item.status === "waiting").length;
  const isProcessing = isBusy || queue.some((item) => item.status === "downloading");

  // Start stays off from the press until the answer and, after a start, the read that shows
  // the item the host took; until then the old list still shows it waiting.
  async function handleStartQueue() {
    if (starting.current) return;
    starting.current = true;
    setIsStarting(true);
    try {
      await invoke("start_queue");
      // Why an earlier start failed no longer holds.
      onStartFailed("");
      await readQueue();
    } catch (error) {
      onStartFailed(mapErrorMessage(error, t));
    } finally {
      starting.current = false;
      setIsStarting(false);
      setStartsSettled((count) => count + 1);
    }
  }

  // Start is disabled from its press on, which drops the focus: it comes back to Start when the
  // start failed or the host has not taken an item yet, and goes to Cancel once one downloads.
  useEffect(() => {
    if (startsSettled > 0) takeFocusFrom(startButton.current, startButton.current);
  }, [startsSettled]);
  // When the run ends Cancel goes with it: the focus goes to Start when something waits, else to
  // the link field.
  useEffect(() => {
    if (isProcessing) takeFocusFrom(cancelButton.current, startButton.current);
    else if (wasProcessing.current)
      takeFocusFrom(waitingCount > 0 ? startButton.current : linkInput.current, startButton.current);
    wasProcessing.current = isProcessing;
  }, [isProcessing]);

  // A removed row takes its cross with it: the focus goes on to the cross of the nearest row
  // below that has one, else to the link field.
  useEffect(() => {
    const asked = removal.current;
    if (!asked || queue.some((item) => item.id === asked.id)) return;
    removal.current = null;
    const next = asked.below.map((id) => crosses.current.get(id)).find((cross) => cross !== undefined);
    takeFocusFrom(next ?? linkInput.current);
  }, [queue, linkInput]);

  function handleRemove(id: string) {
    const at = queue.findIndex((item) => item.id === id);
    removal.current = { id, below: queue.slice(at + 1).map((item) => item.id) };
    invoke("remove_from_queue", { id }).catch(() => {
      // Refused: the row stays, and so does the focus.
      if (removal.current?.id === id) removal.current = null;
    });
  }

  const handleCancel = () => void invoke("cancel_download").catch(() => {});

  return (
    <section className={card} data-testid="queue-card">
      <div className="flex items-center justify-between gap-3">
        <h2 className={cardTitle}>
          {t("home.queueTitle")} ({queue.length})
        </h2>
        <div className="flex gap-2">
          {isProcessing && (
            <button ref={cancelButton} type="button" className={button("amber")} onClick={handleCancel}>
              {t("home.cancelDownload")}
            </button>
          )}
          <button
            ref={startButton}
            type="button"
            disabled={waitingCount === 0 || isProcessing || isStarting}
            className={button("red")}
            onClick={handleStartQueue}
          >
            {isProcessing ? t("home.processing") : t("home.startQueue")}
          </button>
        </div>
      </div>
      {startMessage && (
        <p role="status" className={`mt-3 break-words text-sm ${TONE_TEXT.notice}`}>
          {startMessage}
        </p>
      )}
      {queue.length === 0 ? (
        <p className={`py-8 text-center text-sm ${TEXT.faint}`}>{t("home.emptyQueue")}</p>
      ) : (
        <ul className="mt-4 space-y-2">
          {queue.map((item) => (
            <QueueRow
              key={item.id}
              item={item}
              onRemove={() => handleRemove(item.id)}
              crossRef={(cross) => {
                crosses.current.set(item.id, cross);
                return () => void crosses.current.delete(item.id);
              }}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface QueueRowProps {
  item: QueueItem;
  onRemove: () => void;
  crossRef: (cross: HTMLButtonElement) => () => void;
}

function QueueRow({ item, onRemove, crossRef }: QueueRowProps) {
  const { t } = useTranslation();
  const { video } = item;
  const duration = formatDuration(video.duration);
  const byline = `${video.channel} - ${duration}`;

  const handleOpenFolder = (path: string) => void invoke("open_file_location", { path }).catch(() => {});

  return (
    <li data-testid="queue-item" className={`flex items-center gap-3 rounded-xl border ${QUEUE_ROW} p-3`}>
      <Thumbnail src={video.thumbnail} alt="" className="h-10 w-16 shrink-0 rounded object-cover" />
      <div className="min-w-0 flex-1">
        <p dir="auto" className={`truncate text-sm font-medium ${TEXT.strong}`} title={video.title}>
          {video.title}
        </p>
        {/* Each part isolated, so that a channel in a right-to-left script keeps its place before
            the duration. */}
        <p className={`truncate text-xs ${TEXT.detail}`} title={byline} data-testid="byline">
          <bdi>{video.channel}</bdi> - <bdi>{duration}</bdi>
        </p>
        {item.status === "downloading" && (
          <div className={`mt-1 flex items-center gap-2 text-xs ${TEXT.body}`} data-testid="progress-line">
            <div className={`h-1.5 w-32 shrink-0 overflow-hidden rounded-full ${PROGRESS_TRACK}`}>
              <div
                className={`h-full ${PROGRESS_FILL}`}
                style={{ width: `${Math.min(100, Math.max(0, item.progress))}%` }}
              />
            </div>
            <span>{item.progress.toFixed(1)}%</span>
            {item.speed && <span>{item.speed}</span>}
            {item.eta && <span>ETA {item.eta}</span>}
          </div>
        )}
        {item.status === "error" && item.error_message && (
          <p className={`mt-1 break-words text-xs ${TONE_TEXT.error}`}>{item.error_message}</p>
        )}
      </div>
      <span className={`shrink-0 rounded-md ${TAG} px-2 py-1 text-xs`}>
        {item.format.toUpperCase()} {item.quality}
      </span>
      <span
        data-testid="status-badge"
        className={`shrink-0 rounded-md px-2 py-1 text-xs font-medium ${statusBadgeClasses(item.status)}`}
      >
        {statusText(item.status, t)}
      </span>
      {item.status === "done" && item.output_path && (
        <button
          type="button"
          title={t("home.openFolder")}
          className={button("outlineGreen", "small")}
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
          className={crossButton}
          ref={crossRef}
          onClick={onRemove}
        >
          <CrossIcon size={16} />
        </button>
      )}
    </li>
  );
}
