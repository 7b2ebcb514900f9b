import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { getAppVersion, invoke } from "./bridge";
import { AboutDialog } from "./components/AboutDialog";
import { EditMenu } from "./components/EditMenu";
import { GearIcon, InfoIcon } from "./components/icons";
import { ToolStatusChip } from "./components/ToolStatusChip";
import { useHeldFocus } from "./lib/heldFocus";
import { BACKDROP, ICON_BUTTON, LANGUAGE_BUTTON, PAGE, RULE, TEXT } from "./lib/theme";
import type { AppSettings, ToolStatus } from "./types";
import { HomeView } from "./views/HomeView";
import { SettingsPanel } from "./views/SettingsPanel";

const LANGUAGES = [
  { code: "vi", label: "VI" },
  { code: "en", label: "EN" },
] as const;

const iconButton = `rounded-lg p-2 ${ICON_BUTTON}`;

export default function App() {
  const { t, i18n } = useTranslation();
  const [isSettingsOpen, setIsSettingsOpen] = useState(false);
  const [isAboutOpen, setIsAboutOpen] = useState(false);
  const [appVersion, setAppVersion] = useState("0.1.0");
  const [toolStatus, setToolStatus] = useState<ToolStatus | null>(null);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const aboutButton = useRef<HTMLButtonElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);

  // Three independent reads, once; a failure leaves the initial value.
  useEffect(() => {
    invoke("get_tool_status").then(setToolStatus, () => {});
    invoke("get_settings").then(setSettings, () => {});
    getAppVersion().then(setAppVersion, () => {});
  }, []);

  const refreshSettings = useCallback(() => {
    invoke("get_settings").then(setSettings, () => {});
  }, []);

  return (
    <div className={`min-h-screen ${PAGE}`}>
      {/* Behind an open dialog nothing can be focused, clicked or read out. */}
      <div data-testid="page" className="flex min-h-screen flex-col" inert={isSettingsOpen || isAboutOpen}>
        <header className="mx-auto flex w-full max-w-5xl items-center justify-between px-4 py-4">
          <div className="flex items-center gap-3">
            <img src="/logo.png" alt="ZIRK-Vorin" className="h-8 w-8 rounded-xl" />
            <span className={`font-semibold ${TEXT.strong}`}>ZIRK-Vorin</span>
          </div>
          <div className="flex items-center gap-1">
            {LANGUAGES.map(({ code, label }) => {
              const current = i18n.language === code;
              return (
                <button
                  key={code}
                  type="button"
                  aria-pressed={current}
                  onClick={() => void i18n.changeLanguage(code)}
                  className={`rounded-full px-3 py-1 text-xs font-semibold ${
                    current ? LANGUAGE_BUTTON.current : LANGUAGE_BUTTON.other
                  }`}
                >
                  {label}
                </button>
              );
            })}
            <button
              ref={aboutButton}
              type="button"
              className={`ml-2 ${iconButton}`}
              title={t("about.title")}
              aria-label={t("about.title")}
              onClick={() => setIsAboutOpen(true)}
            >
              <InfoIcon />
            </button>
            <button
              ref={settingsButton}
              type="button"
              className={iconButton}
              title={t("nav.settings")}
              aria-label={t("nav.settings")}
              onClick={() => setIsSettingsOpen(true)}
            >
              <GearIcon />
            </button>
          </div>
        </header>

        <main className="mx-auto flex w-full max-w-5xl flex-1 flex-col px-4">
          <HomeView settings={settings} />
        </main>

        <footer className={`mx-auto mt-6 flex w-full max-w-5xl items-center justify-between border-t ${RULE} px-4 py-3`}>
          <span className={`text-xs ${TEXT.faint}`}>ZIRK-Vorin - Youtube Video Downloader</span>
          <ToolStatusChip toolStatus={toolStatus} />
        </footer>
      </div>

      {isSettingsOpen && (
        <SettingsOverlay
          opener={settingsButton}
          onBack={() => setIsSettingsOpen(false)}
          onSaved={refreshSettings}
        />
      )}

      {isAboutOpen && (
        <AboutDialog appVersion={appVersion} opener={aboutButton} onClose={() => setIsAboutOpen(false)} />
      )}

      <EditMenu />
    </div>
  );
}

interface SettingsOverlayProps {
  opener: RefObject<HTMLElement | null>;
  onBack: () => void;
  onSaved: () => void;
}

// Only the panel's Back closes this layer; clicks on the backdrop are ignored.
function SettingsOverlay({ opener, onBack, onSaved }: SettingsOverlayProps) {
  const { t } = useTranslation();
  const { dialogRef, endMark } = useHeldFocus<HTMLDivElement>(opener);
  return (
    <div
      ref={dialogRef}
      data-testid="settings-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={t("settings.title")}
      tabIndex={-1}
      className={`fixed inset-0 z-40 overflow-y-auto ${BACKDROP} backdrop-blur-sm focus:outline-none`}
    >
      <div className="mx-auto mt-12 mb-12 w-full max-w-2xl px-4">
        <SettingsPanel onBack={onBack} onSaved={onSaved} />
      </div>
      {endMark}
    </div>
  );
}
