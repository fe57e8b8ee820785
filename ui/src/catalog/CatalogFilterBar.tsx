import { Cancel01Icon, DashboardSquare01Icon, Search01Icon, Sorting05Icon, UserMultipleIcon } from "@hugeicons/core-free-icons";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { InputGroup, InputGroupAddon, InputGroupInput } from "@/components/ui/input";
import { Select, SelectContent, SelectIconValue, SelectItem, SelectTrigger } from "@/components/ui/select";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCategoryName } from "@/i18n/locale";
import type { CatalogSort } from "@/lib/catalog";
import type { Category } from "@/lib/types";
import { FilterChip } from "./FilterChip";
import type { CatalogFilters } from "./useCatalog";

const ALL = "all";

export function CatalogFilterBar({
  filters,
  categories,
  total,
  hasFilters,
  onChange,
  onReset,
}: {
  filters: CatalogFilters;
  categories: Category[];
  /** The number of games found, shown only while the screen shows games (null: none shown). */
  total: number | null;
  hasFilters: boolean;
  onChange(partial: Partial<CatalogFilters>): void;
  onReset(): void;
}) {
  const t = useTranslations("Catalog");
  const categoryName = useCategoryName();
  const sorts: [CatalogSort, string][] = [
    ["popular", t("sortPopular")],
    ["new", t("sortNew")],
    ["top-rated", t("sortTopRated")],
  ];
  const playersLabel = (players: string) => (players === "1" ? t("playersOne") : t("playersTwo"));
  const query = filters.query.trim();
  const chosenCategory = categories.find((c) => c.slug === filters.category);

  return (
    <div className="mb-6 space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <InputGroup className="w-auto min-w-56 flex-1 basis-64">
          <InputGroupAddon>
            <Icon icon={Search01Icon} />
          </InputGroupAddon>
          <InputGroupInput
            type="search"
            placeholder={t("search")}
            value={filters.query}
            onChange={(event) => onChange({ query: event.target.value })}
          />
          {filters.query ? (
            <Tooltip>
              <TooltipTrigger asChild>
                <button
                  type="button"
                  aria-label={t("clearSearch")}
                  onClick={() => onChange({ query: "" })}
                  className="mr-2 flex size-6 items-center justify-center rounded-md text-muted-foreground outline-none transition-colors hover:bg-accent hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
                >
                  <Icon icon={Cancel01Icon} size={14} />
                </button>
              </TooltipTrigger>
              <TooltipContent>{t("clearSearch")}</TooltipContent>
            </Tooltip>
          ) : null}
        </InputGroup>

        <Select
          value={filters.category || ALL}
          onValueChange={(value) => onChange({ category: value === ALL ? "" : value })}
        >
          <SelectTrigger aria-label={t("category")} className="min-w-44">
            <SelectIconValue icon={DashboardSquare01Icon} />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value={ALL}>{t("allCategories")}</SelectItem>
            {categories.map((c) => (
              <SelectItem key={c.slug} value={c.slug}>
                {categoryName(c.slug, c.name)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>

        <Select value={filters.sort} onValueChange={(value) => onChange({ sort: value as CatalogSort })}>
          <SelectTrigger aria-label={t("sort")} className="min-w-36">
            <SelectIconValue icon={Sorting05Icon} />
          </SelectTrigger>
          <SelectContent>
            {sorts.map(([value, label]) => (
              <SelectItem key={value} value={value}>
                {label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>

        <Select
          value={filters.players || ALL}
          onValueChange={(value) => onChange({ players: value === ALL ? "" : (value as "1" | "2") })}
        >
          <SelectTrigger aria-label={t("players")} className="min-w-36">
            <SelectIconValue icon={UserMultipleIcon} />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value={ALL}>{t("playersAny")}</SelectItem>
            <SelectItem value="1">{t("playersOne")}</SelectItem>
            <SelectItem value="2">{t("playersTwo")}</SelectItem>
          </SelectContent>
        </Select>
      </div>

      <div className="flex min-h-7 flex-wrap items-center gap-2">
        {query ? (
          <FilterChip
            label={t("searchBadge", { query })}
            removeLabel={t("removeFilter")}
            onRemove={() => onChange({ query: "" })}
          />
        ) : null}
        {chosenCategory ? (
          <FilterChip
            label={categoryName(chosenCategory.slug, chosenCategory.name)}
            removeLabel={t("removeFilter")}
            onRemove={() => onChange({ category: "" })}
          />
        ) : null}
        {filters.players ? (
          <FilterChip
            label={playersLabel(filters.players)}
            removeLabel={t("removeFilter")}
            onRemove={() => onChange({ players: "" })}
          />
        ) : null}
        <div className="ml-auto flex items-center gap-3">
          {total !== null ? (
            <span className="text-xs text-muted-foreground tabular-nums" data-testid="result-count">
              {t("resultCount", { count: total })}
            </span>
          ) : null}
          {hasFilters ? (
            <Button variant="link" size="sm" className="h-7 px-1" onClick={onReset}>
              {t("clearFilters")}
            </Button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
