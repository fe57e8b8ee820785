import {
  Add01Icon,
  FolderOpenIcon,
  LibraryIcon,
  Search01Icon,
  Sorting05Icon,
  StarIcon,
} from "@hugeicons/core-free-icons";
import { useMemo, useState } from "react";
import { useLocale, useTranslations } from "use-intl";
import { PageHeader } from "./PageHeader";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { InputGroup, InputGroupAddon, InputGroupInput } from "@/components/ui/input";
import { Select, SelectContent, SelectIconValue, SelectItem, SelectTrigger } from "@/components/ui/select";
import { Skeleton } from "@/components/ui/skeleton";
import type { Screen } from "@/app/navigation";
import type { FolderProblem } from "@/lib/native";
import type { AppSettings, LibrarySort } from "@/lib/store";
import { cn } from "@/lib/utils";
import { pickFolder } from "@/setup/folder";
import { useLibrary } from "./context";
import { LIBRARY_SORTS, sortLibrary } from "./entries";
import { LibraryCard } from "./LibraryCard";

const GRID = "grid grid-cols-2 gap-4 md:grid-cols-3 lg:grid-cols-4 2xl:grid-cols-5";

function PlaceholderGrid() {
  return (
    <div className={GRID} data-testid="library-placeholders">
      {Array.from({ length: 5 }, (_, index) => (
        <div key={index} className="overflow-hidden rounded-xl border bg-card">
          <Skeleton className="aspect-video rounded-none" />
          <div className="flex flex-col gap-2 p-3">
            <Skeleton className="h-4 w-2/3" />
            <Skeleton className="h-3 w-1/3" />
          </div>
        </div>
      ))}
    </div>
  );
}

/** The library folder is not there or cannot be read: its path, a retry, and a way to pick it again. */
function FolderProblemPanel({
  problem,
  dir,
  onRetry,
  onChange,
}: {
  problem: FolderProblem;
  dir: string;
  onRetry(): void;
  onChange(patch: Partial<AppSettings>): void;
}) {
  const t = useTranslations("Library");
  const tSettings = useTranslations("Settings");
  const choose = async () => {
    const path = await pickFolder(tSettings("library.pickTitle"), dir);
    if (path !== null && path !== dir) onChange({ libraryDir: path });
    else if (path !== null) onRetry();
  };
  const missing = problem === "missing";
  return (
    <div
      role="alert"
      className="flex flex-col items-center rounded-2xl border-2 border-dashed border-destructive/50 px-6 py-16 text-center"
    >
      <div className="mb-5 flex size-16 items-center justify-center rounded-2xl bg-destructive/10 text-destructive">
        <Icon icon={FolderOpenIcon} size={30} />
      </div>
      <h2 className="text-lg font-semibold">{t(missing ? "folderMissingTitle" : "folderUnreadableTitle")}</h2>
      <p className="mt-2 max-w-md text-sm text-balance break-all text-muted-foreground">
        {t(missing ? "folderMissingDescription" : "folderUnreadableDescription", { path: dir })}
      </p>
      <div className="mt-6 flex flex-wrap justify-center gap-2">
        <Button variant="destructive" onClick={() => void choose()}>
          {t("folderChoose")}
        </Button>
        <Button variant="outline" onClick={onRetry}>
          {t("folderRetry")}
        </Button>
      </div>
    </div>
  );
}

export function LibraryScreen({
  sort,
  favoritesOnly,
  dir,
  onChange,
  onNavigate,
}: {
  sort: LibrarySort;
  favoritesOnly: boolean;
  /** The library folder, shown when it is not there or cannot be read. */
  dir: string | null;
  onChange(patch: Partial<AppSettings>): void;
  onNavigate(screen: Screen): void;
}) {
  const t = useTranslations("Library");
  const locale = useLocale();
  const { games, loaded, folderProblem, activity, pickAndImport, refresh } = useLibrary();
  const [search, setSearch] = useState("");

  const query = search.trim().toLocaleLowerCase(locale);
  const visible = useMemo(() => {
    const kept = games.filter(
      (game) =>
        (!favoritesOnly || game.favorite) && (query === "" || game.title.toLocaleLowerCase(locale).includes(query)),
    );
    return sortLibrary(kept, sort, activity, locale);
  }, [games, favoritesOnly, query, sort, activity, locale]);

  const hasGames = games.length > 0;
  const addButton = (variant: "outline" | "secondary") => (
    <Button variant={variant} onClick={() => void pickAndImport()}>
      <Icon icon={Add01Icon} />
      {t("import")}
    </Button>
  );

  return (
    <div className="mx-auto w-full max-w-[120rem]">
      <PageHeader
        title={t("title")}
        description={hasGames ? t("subtitleCount", { count: games.length }) : t("subtitle")}
        action={hasGames ? addButton("outline") : undefined}
      />

      {!loaded ? (
        <PlaceholderGrid />
      ) : !hasGames && folderProblem && dir ? (
        <FolderProblemPanel problem={folderProblem} dir={dir} onRetry={() => void refresh()} onChange={onChange} />
      ) : !hasGames ? (
        <div className="flex flex-col items-center rounded-2xl border-2 border-dashed px-6 py-16 text-center">
          <div className="mb-5 flex size-16 items-center justify-center rounded-2xl bg-primary/10 text-primary">
            <Icon icon={LibraryIcon} size={30} />
          </div>
          <h2 className="text-lg font-semibold">{t("emptyTitle")}</h2>
          <p className="mt-2 max-w-md text-sm text-balance text-muted-foreground">{t("emptyDescription")}</p>
          <div className="mt-6 flex flex-wrap justify-center gap-2">
            <Button variant="destructive" onClick={() => onNavigate("catalog")}>
              {t("browseCatalog")}
            </Button>
            {addButton("outline")}
          </div>
          <p className="mt-5 text-xs text-muted-foreground">{t("dropHint")}</p>
        </div>
      ) : (
        <>
          <div className="mb-5 flex flex-wrap items-center gap-2">
            <InputGroup className="max-w-sm min-w-[12rem] flex-1">
              <InputGroupAddon>
                <Icon icon={Search01Icon} />
              </InputGroupAddon>
              <InputGroupInput
                type="search"
                value={search}
                placeholder={t("search")}
                aria-label={t("search")}
                onChange={(event) => setSearch(event.target.value)}
              />
            </InputGroup>
            <Select value={sort} onValueChange={(value) => onChange({ librarySort: value as LibrarySort })}>
              <SelectTrigger aria-label={t("sortLabel")} className="w-auto min-w-[11rem]">
                <SelectIconValue icon={Sorting05Icon} />
              </SelectTrigger>
              <SelectContent align="start">
                {LIBRARY_SORTS.map((key) => (
                  <SelectItem key={key} value={key}>
                    {t(`sort.${key}`)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <Button
              variant="outline"
              className={cn("h-10", favoritesOnly && "text-yellow-400 hover:text-yellow-300")}
              title={t("favoritesOnly")}
              aria-pressed={favoritesOnly}
              onClick={() => onChange({ favoritesOnly: !favoritesOnly })}
            >
              <Icon icon={StarIcon} fill={favoritesOnly ? "currentColor" : "none"} />
              {t("favorites")}
            </Button>
          </div>
          {visible.length > 0 ? (
            <div className={GRID}>
              {visible.map((game) => (
                <LibraryCard key={game.id} game={game} />
              ))}
            </div>
          ) : (
            <p className="py-16 text-center text-sm text-muted-foreground">
              {favoritesOnly && query === "" ? t("noFavorites") : t("noResults")}
            </p>
          )}
        </>
      )}
    </div>
  );
}
