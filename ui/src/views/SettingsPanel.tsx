import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke, pickFolder } from "../bridge";
import { FORMATS, QUALITIES } from "../lib/display";
import { errorText, mapErrorMessage, mapKnownError, type Translate } from "../lib/errors";
import {
  button,
  cardTitle,
  field,
  fieldLabel,
  panel,
  panelTitle,
  RULE,
  SWITCH,
  TEXT,
  TONE_TEXT,
} from "../lib/theme";
import type { AppSettings, AppUpdateInfo, YtdlpUpdateInfo } from "../types";

const amberButton = button("amber");
const plainButton = button("outline");

interface FormMessage {
  text: string;
  saved: boolean;
}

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

export function SettingsPanel({ onBack, onSaved }: { onBack: () => void; onSaved: () => void }) {
  const { t } = useTranslation();
  const ids = { dir: useId(), format: useId(), quality: useId(), template: useId(), auto: useId() };

  const [draftSettings, setDraftSettings] = useState<AppSettings | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [formMessage, setFormMessage] = useState<FormMessage | null>(null);
  const [ytdlpUpdateResult, setYtdlpUpdateResult] = useState<YtdlpUpdateInfo | null>(null);
  const [appUpdateResult, setAppUpdateResult] = useState<AppUpdateInfo | null>(null);
  const [updateMessage, setUpdateMessage] = useState("");
  const [isUpdating, setIsUpdating] = useState(false);
  const [isChecking, setIsChecking] = useState(false);

  useEffect(() => {
    invoke("get_settings").then(
      (loaded) => {
        setDraftSettings(loaded);
        setIsLoading(false);
      },
      () => setIsLoading(false),
    );
  }, []);

  function edit<K extends keyof AppSettings>(key: K, value: AppSettings[K]) {
    setDraftSettings((draft) => (draft ? { ...draft, [key]: value } : draft));
  }

  async function handleBrowse() {
    if (!draftSettings) return;
    try {
      const path = await pickFolder(t("settings.selectFolder"));
      if (path) edit("download_dir", path);
    } catch {
      // A picker that fails changes nothing, like a cancelled one.
    }
  }

  async function handleCheckUpdates() {
    setIsChecking(true);
    setUpdateMessage(t("update.checking"));
    const [ytdlp, app] = await Promise.allSettled([invoke("check_ytdlp_update"), invoke("check_app_update")]);
    setIsChecking(false);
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
    try {
      if (ytdlp?.update_available) {
        parts.push(await updateYtdlp(installApp));
        // Done for good: a second press retries only what is left.
        setYtdlpUpdateResult(null);
      }
      if (installApp) {
        const version = await invoke("install_app_update");
        parts.push(t("update.appInstalled", { version }));
      }
      setUpdateMessage(parts.length > 0 ? parts.join(" ") : t("update.allUpToDate"));
      setYtdlpUpdateResult(null);
      setAppUpdateResult(null);
    } catch (error) {
      // Once yt-dlp is done, only the application can have failed.
      const failure = parts.length > 0 ? "appUpdate.failed" : "update.failed";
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

  async function handleSave() {
    if (!draftSettings) return;
    try {
      const saved = await invoke("save_settings", { settings: draftSettings });
      setDraftSettings(saved);
      setFormMessage({ text: t("settings.saved"), saved: true });
      onSaved();
    } catch (error) {
      setFormMessage({ text: mapErrorMessage(error, t), saved: false });
    }
  }

  const backButton = (
    <button type="button" className={plainButton} onClick={onBack}>
      {t("settings.back")}
    </button>
  );

  if (isLoading || !draftSettings) {
    return (
      <div className={panel}>
        <p className={`text-center text-sm ${isLoading ? TONE_TEXT.muted : TONE_TEXT.error}`}>
          {isLoading ? t("settings.loading") : t("settings.loadError")}
        </p>
        <div className="mt-4 flex justify-center">{backButton}</div>
      </div>
    );
  }

  const showUpdateButton = !!ytdlpUpdateResult?.update_available || offersAppUpdate(appUpdateResult);
  const autoUpdate = draftSettings.auto_update_ytdlp;

  return (
    <div className={`${panel} space-y-5`} data-testid="settings-panel">
      <div className="flex items-center justify-between">
        <h2 className={panelTitle}>{t("settings.title")}</h2>
        {backButton}
      </div>

      <div>
        <label htmlFor={ids.dir} className={fieldLabel}>
          {t("settings.downloadDir")}
        </label>
        <div className="flex gap-2">
          <input
            id={ids.dir}
            type="text"
            readOnly
            className={field}
            value={draftSettings.download_dir}
            title={draftSettings.download_dir}
          />
          <button type="button" className={amberButton} onClick={handleBrowse}>
            {t("settings.browse")}
          </button>
        </div>
      </div>

      <div className="grid grid-cols-2 gap-4">
        <div>
          <label htmlFor={ids.format} className={fieldLabel}>
            {t("settings.defaultFormat")}
          </label>
          <select
            id={ids.format}
            className={field}
            value={draftSettings.default_format}
            onChange={(e) => edit("default_format", e.target.value)}
          >
            {FORMATS.map((format) => (
              <option key={format} value={format}>
                {t(`format.${format}`)}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label htmlFor={ids.quality} className={fieldLabel}>
            {t("settings.defaultQuality")}
          </label>
          <select
            id={ids.quality}
            className={field}
            value={draftSettings.default_quality}
            onChange={(e) => edit("default_quality", e.target.value)}
          >
            {QUALITIES.map((quality) => (
              <option key={quality} value={quality}>
                {quality === "best" ? t("quality.best") : quality}
              </option>
            ))}
          </select>
        </div>
      </div>

      <div>
        <label htmlFor={ids.template} className={fieldLabel}>
          {t("settings.filenameTemplate")}
        </label>
        <input
          id={ids.template}
          type="text"
          className={field}
          value={draftSettings.filename_template}
          onChange={(e) => edit("filename_template", e.target.value)}
        />
        <p className={`mt-1 text-xs ${TEXT.faint}`}>{t("settings.filenameHint")}</p>
      </div>

      <div className={`space-y-3 border-t ${RULE} pt-5`}>
        <h3 className={cardTitle}>{t("update.title")}</h3>
        <div className="flex items-center gap-3">
          <button
            type="button"
            role="switch"
            aria-checked={autoUpdate}
            aria-labelledby={ids.auto}
            className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${
              autoUpdate ? SWITCH.on : SWITCH.off
            }`}
            onClick={() => edit("auto_update_ytdlp", !autoUpdate)}
          >
            <span
              className={`absolute top-0.5 h-5 w-5 rounded-full ${SWITCH.knob} transition-all ${
                autoUpdate ? "right-0.5" : "left-0.5"
              }`}
            />
          </button>
          <span id={ids.auto} className={`text-sm ${TEXT.body}`}>
            {t("settings.autoUpdate")}
          </span>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <button type="button" className={plainButton} disabled={isChecking} onClick={handleCheckUpdates}>
            {t("update.check")}
          </button>
          {showUpdateButton && (
            <button type="button" className={amberButton} disabled={isUpdating} onClick={handleUpdate}>
              {isUpdating ? t("update.updating") : t("update.update")}
            </button>
          )}
          {updateMessage && (
            <p className={`min-w-0 break-words text-sm ${TONE_TEXT.notice}`} data-testid="update-message">
              {updateMessage}
            </p>
          )}
        </div>
      </div>

      <div className={`flex flex-wrap items-center justify-between gap-3 border-t ${RULE} pt-5`}>
        <button type="button" className={plainButton} onClick={() => void invoke("open_logs_folder").catch(() => {})}>
          {t("settings.openLogs")}
        </button>
        <div className="flex min-w-0 items-center gap-3">
          <button type="button" className={amberButton} onClick={handleSave}>
            {t("settings.save")}
          </button>
          {formMessage && (
            <p
              data-testid="form-message"
              data-saved={formMessage.saved}
              className={`min-w-0 break-words text-sm ${formMessage.saved ? TONE_TEXT.success : TONE_TEXT.error}`}
            >
              {formMessage.text}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
