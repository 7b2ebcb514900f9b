import { useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../bridge";
import { errorText, mapKnownError, type Translate } from "../../lib/errors";
import { button, TONE_TEXT } from "../../lib/theme";
import type { AppUpdateInfo, YtdlpUpdateInfo } from "../../types";

const offersAppUpdate = (info: AppUpdateInfo | null) => !!info && info.configured && info.update_available;

// What the host answers for a configured updater that found nothing newer; any other message in
// such an answer tells why the check could not be made.
const APP_UP_TO_DATE = "Ứng dụng đã là bản mới nhất.";
// How the host refuses to replace a yt-dlp that is already the newest release.
const YTDLP_CURRENT = "yt-dlp đã là bản mới nhất";

/** The part for an application check that failed but was answered as a record; null when it did not fail. */
function reportedAppCheckFailure(info: AppUpdateInfo, t: Translate): string | null {
  if (!info.configured || info.update_available || !info.message || info.message === APP_UP_TO_DATE) return null;
  return mapKnownError(info.message, t) ?? t("update.appCheckFailed", { error: info.message });
}

/**
 * The check button, the update button while a check offers something, and the message of the
 * last check or update. The results live only as long as the panel.
 */
export function UpdateControls() {
  const { t } = useTranslation();
  const [ytdlpUpdateResult, setYtdlpUpdateResult] = useState<YtdlpUpdateInfo | null>(null);
  const [appUpdateResult, setAppUpdateResult] = useState<AppUpdateInfo | null>(null);
  const [updateMessage, setUpdateMessage] = useState("");
  const [isUpdating, setIsUpdating] = useState(false);

  // Never disabled: a check pressed while another runs sends its own pair, and whichever ends
  // last sets the results and the message.
  async function handleCheckUpdates() {
    setUpdateMessage(t("update.checking"));
    const [ytdlp, app] = await Promise.allSettled([invoke("check_ytdlp_update"), invoke("check_app_update")]);
    const parts: string[] = [];
    if (ytdlp.status === "fulfilled") {
      setYtdlpUpdateResult(ytdlp.value);
      if (ytdlp.value.update_available) parts.push(t("update.toolAvailable"));
    } else {
      setYtdlpUpdateResult(null);
      parts.push(t("update.toolCheckFailed", { error: errorText(ytdlp.reason) }));
    }
    if (app.status === "fulfilled") {
      setAppUpdateResult(app.value);
      if (offersAppUpdate(app.value)) parts.push(t("update.appAvailable"));
      else if (!app.value.configured) parts.push(t("appUpdate.notConfigured"));
      else {
        const failure = reportedAppCheckFailure(app.value, t);
        if (failure) parts.push(failure);
      }
    } else {
      setAppUpdateResult(null);
      parts.push(t("update.appCheckFailed", { error: errorText(app.reason) }));
    }
    setUpdateMessage(parts.length > 0 ? parts.join(" ") : t("update.allUpToDate"));
  }

  async function handleUpdate() {
    // Works from the results as they stood when the button was pressed.
    const ytdlp = ytdlpUpdateResult;
    const app = appUpdateResult;
    const installApp = offersAppUpdate(app);
    setIsUpdating(true);
    setUpdateMessage(t("update.updating"));
    // What this press got done; a later failure still reports it.
    const parts: string[] = [];
    // Which part a failure belongs to: the application's has a text of its own.
    let failure: "update.failed" | "appUpdate.failed" = "update.failed";
    try {
      if (ytdlp?.update_available) {
        parts.push(await updateYtdlp(installApp));
        // Done for good: a second press retries only what is left.
        setYtdlpUpdateResult(null);
      }
      if (installApp) {
        failure = "appUpdate.failed";
        const version = await invoke("install_app_update");
        parts.push(t("update.appInstalled", { version }));
      }
      setUpdateMessage(parts.length > 0 ? parts.join(" ") : t("update.allUpToDate"));
      setYtdlpUpdateResult(null);
      setAppUpdateResult(null);
    } catch (error) {
      setUpdateMessage([...parts, t(failure, { error: errorText(error) })].join(" "));
    } finally {
      setIsUpdating(false);
    }
  }

  /** The yt-dlp step's part. A yt-dlp that is already the newest stops nothing while the application is left to do. */
  async function updateYtdlp(appLeft: boolean): Promise<string> {
    try {
      await invoke("update_ytdlp");
      return t("update.toolUpdated");
    } catch (error) {
      if (!appLeft || !errorText(error).startsWith(YTDLP_CURRENT)) throw error;
      return t("update.upToDate");
    }
  }

  const showUpdateButton = !!ytdlpUpdateResult?.update_available || offersAppUpdate(appUpdateResult);

  return (
    <div className="flex flex-wrap items-center gap-3">
      <button type="button" className={button("outline")} onClick={handleCheckUpdates}>
        {t("update.check")}
      </button>
      {showUpdateButton && (
        <button type="button" className={button("amber")} disabled={isUpdating} onClick={handleUpdate}>
          {isUpdating ? t("update.updating") : t("update.update")}
        </button>
      )}
      {updateMessage && (
        <p className={`min-w-0 break-words text-sm ${TONE_TEXT.notice}`} data-testid="update-message">
          {updateMessage}
        </p>
      )}
    </div>
  );
}
