import { useState } from "react";
import { useTranslation } from "react-i18next";
import { statusText } from "../../lib/display";
import { button, card, cardTitle, LOG_BOX, logStatusClasses, TEXT } from "../../lib/theme";
import type { QueueItem } from "../../types";

/**
 * The queue-log card: one line per item, drawn from the queue each time. It stays mounted
 * while the queue is empty, so that the box keeps being open or closed when items come back.
 */
export function QueueLog({ queue }: { queue: QueueItem[] }) {
  const { t } = useTranslation();
  const [showQueueLog, setShowQueueLog] = useState(false);

  if (queue.length === 0) return null;
  return (
    <section className={card} data-testid="queue-log-card">
      <div className="flex items-center justify-between gap-3">
        <h2 className={cardTitle}>{t("home.queueLogTitle")}</h2>
        <button
          type="button"
          className={button("outline", "small")}
          onClick={() => setShowQueueLog((shown) => !shown)}
        >
          {showQueueLog ? t("home.hideQueueLog") : t("home.showQueueLog")}
        </button>
      </div>
      {showQueueLog && (
        <div className={`mt-3 max-h-56 overflow-y-auto rounded-lg ${LOG_BOX} p-3 font-mono text-xs`}>
          {queue.map((item) => {
            const status = statusText(item.status, t);
            return (
              <p
                key={item.id}
                data-testid="queue-log-line"
                className="truncate"
                title={`${item.video.webpage_url} : ${item.video.title} : ${status}`}
              >
                <span className={TEXT.faint}>{item.video.webpage_url}</span> : <bdi>{item.video.title}</bdi> :{" "}
                <span className={logStatusClasses(item.status)}>{status}</span>
              </p>
            );
          })}
        </div>
      )}
    </section>
  );
}
