import type { ReactNode } from "react";
import { cn } from "@/lib/utils";

/** A row of a settings card: label and description at the left, the control at the right. */
export function SettingRow({
  label,
  description,
  disabled = false,
  htmlFor,
  children,
}: {
  label: ReactNode;
  description?: ReactNode;
  disabled?: boolean;
  htmlFor?: string;
  children?: ReactNode;
}) {
  return (
    <div data-slot="setting-row" data-disabled={disabled || undefined} className="flex items-center justify-between gap-6">
      <div className="grid min-w-0 gap-1">
        <label htmlFor={htmlFor} className={cn("text-sm font-medium", disabled && "opacity-50")}>
          {label}
        </label>
        {description != null && <p className="text-sm text-muted-foreground">{description}</p>}
      </div>
      {children != null && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}
