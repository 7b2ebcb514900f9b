import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "../bridge";
import type { AppSettings, DownloadProgress, QueueItem } from "../types";
import { LinkPreview } from "./home/LinkPreview";
import { QueueList } from "./home/QueueList";
import { QueueLog } from "./home/QueueLog";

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

/**
 * The main view. It holds the copy of the host's queue, which all three parts draw from, and
 * the message of a failed add or start, which the preview shows, or the queue card when there is
 * no preview: a failed start always says why.
 */
export function HomeView({ settings }: { settings: AppSettings | null }) {
  const [queue, setQueue] = useState<QueueItem[]>([]);
  const [isBusy, setIsBusy] = useState(false);
  const [actionMessage, setActionMessage] = useState("");
  const [previewShown, setPreviewShown] = useState(false);
  const linkInput = useRef<HTMLInputElement>(null);

  // Settles once the read has answered or failed; a failure changes nothing.
  const refreshQueue = useCallback(
    () =>
      invoke("get_queue").then(
        (list) => {
          setQueue(list);
          setIsBusy(list.some((item) => item.status === "downloading"));
        },
        () => {},
      ),
    [],
  );

  useEffect(() => {
    void refreshQueue();
    const subscriptions = [
      listen("queue-updated", () => void refreshQueue()),
      listen("download-progress", ({ payload }) => {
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

  return (
    <div className="flex min-w-0 flex-1 flex-col gap-4">
      <LinkPreview
        settings={settings}
        actionMessage={actionMessage}
        onActionMessage={setActionMessage}
        onPreviewShown={setPreviewShown}
        onQueueRead={setQueue}
        linkInput={linkInput}
      />
      <QueueList
        queue={queue}
        isBusy={isBusy}
        readQueue={refreshQueue}
        onStartFailed={setActionMessage}
        startMessage={previewShown ? "" : actionMessage}
        linkInput={linkInput}
      />
      <QueueLog queue={queue} />
    </div>
  );
}
