import { RefreshIcon } from "@hugeicons/core-free-icons";
import { useCallback, useEffect, useState } from "react";
import { useTranslations } from "use-intl";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { discordStatus } from "@/lib/native";
import { cn } from "@/lib/utils";
import { SettingRow } from "./SettingRow";

export const DISCORD_POLL_MS = 10_000;

type Status = "checking" | "connected" | "disconnected";

const DOT: Record<Status, string> = {
  checking: "bg-muted-foreground animate-pulse",
  connected: "bg-emerald-500",
  disconnected: "bg-destructive",
};

/** The live state of the Discord connection, asked again every ten seconds while shown. */
export function DiscordConnectionRow() {
  const t = useTranslations("Settings.discord");
  const [status, setStatus] = useState<Status>("checking");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    const ask = () => {
      void discordStatus(false).then((connected) => {
        if (alive) setStatus(connected ? "connected" : "disconnected");
      });
    };
    ask();
    const timer = window.setInterval(ask, DISCORD_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, []);

  const reconnect = useCallback(async () => {
    setBusy(true);
    setStatus("checking");
    const connected = await discordStatus(true);
    setStatus(connected ? "connected" : "disconnected");
    setBusy(false);
  }, []);

  return (
    <SettingRow
      label={t("status")}
      description={status === "disconnected" ? t("statusDisconnectedDescription") : t("statusConnectedDescription")}
    >
      <Badge variant="outline" className="gap-1.5" data-status={status}>
        <span data-testid="discord-dot" className={cn("size-2 rounded-full", DOT[status])} />
        {t(`statuses.${status}`)}
      </Badge>
      {status !== "connected" && (
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void reconnect()}>
          <Icon icon={RefreshIcon} size={14} className={cn(busy && "animate-spin")} />
          {t("reconnect")}
        </Button>
      )}
    </SettingRow>
  );
}
