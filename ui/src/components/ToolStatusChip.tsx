import { useTranslation } from "react-i18next";
import type { ToolStatus } from "../types";

export function ToolStatusChip({ toolStatus }: { toolStatus: ToolStatus | null }) {
  const { t } = useTranslation();
  const ready = toolStatus !== null && toolStatus.yt_dlp_ready && toolStatus.ffmpeg_ready;
  return (
    <span
      data-testid="tool-status"
      data-ready={ready}
      className={`inline-flex items-center gap-2 rounded-full px-3 py-1 text-xs font-medium ${
        ready ? "bg-emerald-500/15 text-emerald-400" : "bg-red-500/15 text-red-400"
      }`}
    >
      <span className={`h-2 w-2 rounded-full ${ready ? "bg-emerald-400" : "bg-red-400"}`} aria-hidden />
      {ready ? t("home.ready") : t("home.notReady")}
    </span>
  );
}
