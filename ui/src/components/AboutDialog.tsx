import { useId, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useHeldFocus } from "../lib/heldFocus";
import { BACKDROP, DIALOG, ICON_BUTTON, TEXT } from "../lib/theme";
import { CrossIcon } from "./icons";

interface AboutDialogProps {
  appVersion: string;
  onClose: () => void;
  /** The button that opened the dialog, which has the focus back when it closes. */
  opener: RefObject<HTMLElement | null>;
}

export function AboutDialog({ appVersion, onClose, opener }: AboutDialogProps) {
  const { t } = useTranslation();
  const headingId = useId();
  const { dialogRef, endMark } = useHeldFocus<HTMLDivElement>(opener);
  return (
    <div
      data-testid="about-backdrop"
      className={`fixed inset-0 z-50 flex items-center justify-center ${BACKDROP} p-4 backdrop-blur-sm`}
      onClick={onClose}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
        className={`relative w-full max-w-sm rounded-2xl border ${DIALOG} p-6 text-center shadow-xl focus:outline-none`}
        onClick={(e) => e.stopPropagation()}
      >
        <button
          type="button"
          data-testid="about-close"
          aria-label={t("about.close")}
          className={`absolute right-3 top-3 rounded-md p-1 ${ICON_BUTTON}`}
          onClick={onClose}
        >
          <CrossIcon size={18} />
        </button>
        <img src="/logo.png" alt="ZIRK-Vorin" className="mx-auto h-24 w-24 rounded-3xl" />
        <h2 id={headingId} className={`mt-4 text-lg font-semibold ${TEXT.strong}`}>
          {t("about.appName")}
        </h2>
        <p className={`mt-2 text-sm ${TEXT.body}`}>{t("about.description")}</p>
        <p className={`mt-3 text-xs ${TEXT.faint}`}>{t("about.version", { version: appVersion })}</p>
        {endMark}
      </div>
    </div>
  );
}
