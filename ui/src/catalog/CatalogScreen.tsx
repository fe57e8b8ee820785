import { DashboardSquare01Icon } from "@hugeicons/core-free-icons";
import type { ReactNode } from "react";
import { useTranslations } from "use-intl";
import type { Screen } from "@/app/navigation";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { Skeleton } from "@/components/ui/skeleton";
import { PageHeader } from "@/library/PageHeader";
import { CatalogCard } from "./CatalogCard";
import { CatalogFilterBar } from "./CatalogFilterBar";
import { CatalogStatusPanel } from "./CatalogStatusPanel";
import { useCatalog } from "./useCatalog";

const PLACEHOLDERS = 10;

function Grid({ children, busy }: { children: ReactNode; busy?: boolean }) {
  return (
    <div aria-busy={busy || undefined} className="grid grid-cols-2 gap-4 md:grid-cols-3 lg:grid-cols-4 2xl:grid-cols-5">
      {children}
    </div>
  );
}

export function CatalogScreen({ onNavigate }: { onNavigate(screen: Screen): void }) {
  const t = useTranslations("Catalog");
  const catalog = useCatalog();
  const empty = catalog.games.length === 0;

  let body: ReactNode;
  if (catalog.error && empty) {
    body = <CatalogStatusPanel kind={catalog.error} onRetry={catalog.retry} onOpenLibrary={() => onNavigate("library")} />;
  } else if (catalog.loading && empty) {
    body = (
      <Grid busy>
        {Array.from({ length: PLACEHOLDERS }, (_, i) => (
          <div key={i} data-testid="catalog-placeholder" className="overflow-hidden rounded-xl border bg-card">
            <Skeleton className="aspect-video w-full rounded-none" />
            <div className="space-y-2 p-3">
              <Skeleton className="h-4 w-2/3" />
              <Skeleton className="h-3 w-1/3" />
            </div>
          </div>
        ))}
      </Grid>
    );
  } else if (empty) {
    body = (
      <div className="flex flex-col items-center justify-center rounded-xl border border-dashed px-6 py-16 text-center">
        <div className="mb-5 flex size-14 items-center justify-center rounded-full bg-muted text-muted-foreground">
          <Icon icon={DashboardSquare01Icon} size={26} />
        </div>
        <h2 className="text-lg font-semibold">{t("emptyTitle")}</h2>
        <p className="mt-1.5 max-w-md text-sm text-muted-foreground">{t("emptyDescription")}</p>
        {catalog.hasFilters ? (
          <Button variant="outline" className="mt-6" onClick={catalog.reset}>
            {t("clearFilters")}
          </Button>
        ) : null}
      </div>
    );
  } else {
    body = (
      <>
        <Grid>
          {catalog.games.map((game) => (
            <CatalogCard key={game.id} game={game} />
          ))}
        </Grid>
        {catalog.hasMore || catalog.error ? (
          <div className="mt-8 flex justify-center">
            <Button
              variant="outline"
              disabled={catalog.loadingMore}
              onClick={catalog.error ? catalog.retry : catalog.loadMore}
            >
              {catalog.error ? t("status.retry") : t("loadMore")}
            </Button>
          </div>
        ) : null}
      </>
    );
  }

  return (
    <div className="mx-auto w-full">
      <PageHeader title={t("title")} description={t("subtitle")} />
      <CatalogFilterBar
        filters={catalog.filters}
        categories={catalog.categories}
        total={empty ? null : catalog.total}
        hasFilters={catalog.hasFilters}
        onChange={catalog.update}
        onReset={catalog.reset}
      />
      {body}
    </div>
  );
}
