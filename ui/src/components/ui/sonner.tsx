import {
  Alert02Icon,
  AlertCircleIcon,
  CheckmarkCircle02Icon,
  InformationCircleIcon,
  Loading03Icon,
} from "@hugeicons/core-free-icons";
import type { CSSProperties } from "react";
import { Toaster as Sonner } from "sonner";
import { useTranslations } from "use-intl";
import { Icon } from "./icon";

export function Toaster() {
  const t = useTranslations("Titlebar");
  return (
    <Sonner
      customAriaLabel={t("notifications")}
      position="bottom-right"
      theme="dark"
      className="toaster group"
      icons={{
        success: <Icon icon={CheckmarkCircle02Icon} className="text-emerald-400" />,
        info: <Icon icon={InformationCircleIcon} className="text-sky-400" />,
        warning: <Icon icon={Alert02Icon} className="text-yellow-400" />,
        error: <Icon icon={AlertCircleIcon} className="text-destructive" />,
        loading: <Icon icon={Loading03Icon} className="animate-spin" />,
      }}
      style={
        {
          "--normal-bg": "var(--popover)",
          "--normal-text": "var(--popover-foreground)",
          "--normal-border": "var(--border)",
          "--border-radius": "var(--radius)",
        } as CSSProperties
      }
    />
  );
}
