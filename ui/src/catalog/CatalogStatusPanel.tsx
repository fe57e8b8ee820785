import { Alert02Icon, LibraryIcon, RefreshIcon, WifiDisconnected01Icon } from "@hugeicons/core-free-icons";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import type { ApiErrorKind } from "@/lib/native";

export function CatalogStatusPanel({
  kind,
  onRetry,
  onOpenLibrary,
}: {
  kind: ApiErrorKind;
  onRetry(): void;
  onOpenLibrary(): void;
}) {
  const t = useTranslations("Catalog.status");
  return (
    <div
      role="status"
      className="flex flex-col items-center justify-center rounded-xl border border-dashed px-6 py-14 text-center"
    >
      {kind === "maintenance" ? (
        <img src="/images/maintenance.png" alt="" width={128} height={128} draggable={false} className="mb-5 size-32" />
      ) : (
        <div className="mb-5 flex size-14 items-center justify-center rounded-full bg-muted text-muted-foreground">
          <Icon icon={kind === "offline" ? WifiDisconnected01Icon : Alert02Icon} size={26} />
        </div>
      )}
      <h2 className="text-lg font-semibold">{t(`${kind}.title`)}</h2>
      <p className="mt-1.5 max-w-md text-sm text-balance text-muted-foreground">{t(`${kind}.description`)}</p>
      <div className="mt-6 flex flex-wrap justify-center gap-2">
        <Button variant="outline" onClick={onRetry}>
          <Icon icon={RefreshIcon} />
          {t("retry")}
        </Button>
        {kind !== "server" ? (
          <Button variant="destructive" onClick={onOpenLibrary}>
            <Icon icon={LibraryIcon} />
            {t("openLibrary")}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
