import { useEffect, useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invoke, pickFolder } from "../../bridge";
import { FORMATS, QUALITIES } from "../../lib/display";
import { mapErrorMessage } from "../../lib/errors";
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
} from "../../lib/theme";
import type { AppSettings } from "../../types";
import { LabelledSelect } from "./LabelledSelect";

interface FormMessage {
  text: string;
  saved: boolean;
}

interface SettingsFormProps {
  onBack: () => void;
  onSaved: () => void;
  /** Drawn in the update section, under the automatic-update switch. */
  updateControls: ReactNode;
}

/**
 * The settings card: it reads the stored settings once, edits a working copy of them and saves
 * the whole copy. While the read is under way, or once it has failed, the card holds only a note
 * and the way back.
 */
export function SettingsForm({ onBack, onSaved, updateControls }: SettingsFormProps) {
  const { t } = useTranslation();
  const ids = { dir: useId(), template: useId(), auto: useId() };

  const [draftSettings, setDraftSettings] = useState<AppSettings | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [formMessage, setFormMessage] = useState<FormMessage | null>(null);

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
    <button type="button" className={button("outline")} onClick={onBack}>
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
          <button type="button" className={button("amber")} onClick={handleBrowse}>
            {t("settings.browse")}
          </button>
        </div>
      </div>

      <div className="grid grid-cols-2 gap-4">
        <LabelledSelect
          label={t("settings.defaultFormat")}
          value={draftSettings.default_format}
          options={FORMATS}
          optionLabel={(format) => t(`format.${format}`)}
          onChange={(format) => edit("default_format", format)}
        />
        <LabelledSelect
          label={t("settings.defaultQuality")}
          value={draftSettings.default_quality}
          options={QUALITIES}
          optionLabel={(quality) => (quality === "best" ? t("quality.best") : quality)}
          onChange={(quality) => edit("default_quality", quality)}
        />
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
        {updateControls}
      </div>

      <div className={`flex flex-wrap items-center justify-between gap-3 border-t ${RULE} pt-5`}>
        <button
          type="button"
          className={button("outline")}
          onClick={() => void invoke("open_logs_folder").catch(() => {})}
        >
          {t("settings.openLogs")}
        </button>
        <div className="flex min-w-0 items-center gap-3">
          <button type="button" className={button("amber")} onClick={handleSave}>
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
