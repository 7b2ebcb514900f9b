import { useTranslation } from "react-i18next";
import { READY_CHIP } from "../lib/theme";
import type { ToolStatus } from "../types";

export function ToolStatusChip({ toolStatus }: { toolStatus: ToolStatus | null }) {
  const { t } = useTranslation();
  const ready = toolStatus !== null && toolStatus.yt_dlp_ready && toolStatus.ffmpeg_ready;
  const look = ready ? READY_CHIP.ready : READY_CHIP.notReady;
  return (
    <span
      data-testid="tool-status"
      data-ready={ready}
      className={`inline-flex items-center gap-2 rounded-full px-3 py-1 text-xs font-medium ${look.pill}`}
    >
      <span className={`h-2 w-2 rounded-full ${look.dot}`} aria-hidden />
      {ready ? t("home.ready") : t("home.notReady")}
    </span>
  );
}
