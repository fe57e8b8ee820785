import {
  BubbleChatIcon,
  DashboardSquare01Icon,
  FileAddIcon,
  InformationCircleIcon,
  LibraryIcon,
  Logout03Icon,
  Settings01Icon,
  SidebarLeftIcon,
} from "@hugeicons/core-free-icons";
import { useContext, useEffect, useState, type MouseEvent } from "react";
import { useTranslations } from "use-intl";
import { Icon } from "@/components/ui/icon";
import {
  Menubar,
  MenubarContent,
  MenubarItem,
  MenubarMenu,
  MenubarSeparator,
  MenubarShortcut,
  MenubarTrigger,
} from "@/components/ui/menubar";
import { useSidebar } from "@/components/ui/sidebar";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useLocaleSetting } from "@/i18n/locale";
import { LibraryContext } from "@/library/context";
import { openFeedback, windowControls } from "@/lib/platform";
import { cn } from "@/lib/utils";
import type { Screen } from "./navigation";

export const WINDOW_GLYPHS = {
  minimize: "M0 5h10",
  maximize: "M0.5 0.5h9v9h-9z",
  restore: "M2.5 0.5h7v7M0.5 2.5h7v7h-7z",
  close: "M0 0l10 10M10 0L0 10",
} as const;

/** Ctrl (without Alt) with one of these keys; the key value must match exactly. */
const SHORTCUT_KEYS = ["1", "2", ",", "o"] as const;
type ShortcutKey = (typeof SHORTCUT_KEYS)[number];

export function shortcutFor(event: Pick<KeyboardEvent, "ctrlKey" | "altKey" | "key">): ShortcutKey | null {
  if (!event.ctrlKey || event.altKey) return null;
  return (SHORTCUT_KEYS as readonly string[]).includes(event.key) ? (event.key as ShortcutKey) : null;
}

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let alive = true;
    let release: (() => void) | null = null;
    const read = () => {
      windowControls.isMaximized().then(
        (value) => {
          if (alive) setMaximized(value);
        },
        () => {},
      );
    };
    read();
    windowControls.onResized(read).then(
      (unsubscribe) => {
        if (alive) release = unsubscribe;
        else unsubscribe();
      },
      () => {},
    );
    return () => {
      alive = false;
      release?.();
    };
  }, []);
  return maximized;
}

function WindowButton({
  label,
  glyph,
  onClick,
  className,
}: {
  label: string;
  glyph: string;
  onClick(): void;
  className?: string;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={cn(
        "flex h-full w-12 items-center justify-center text-muted-foreground transition-colors outline-none hover:bg-accent hover:text-foreground focus-visible:bg-accent",
        className,
      )}
    >
      <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
        <path d={glyph} />
      </svg>
    </button>
  );
}

export function TitleBar({
  onNavigate,
  onAbout,
  minimal = false,
}: {
  onNavigate(screen: Screen): void;
  onAbout(): void;
  minimal?: boolean;
}) {
  const t = useTranslations("Titlebar");
  const { locale } = useLocaleSetting();
  const { toggleSidebar } = useSidebar();
  const library = useContext(LibraryContext);
  const maximized = useMaximized();

  const addSwf = () => {
    void library?.pickAndImport();
  };

  useEffect(() => {
    if (minimal) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const key = shortcutFor(event);
      if (!key) return;
      event.preventDefault();
      if (key === "1") onNavigate("library");
      else if (key === "2") onNavigate("catalog");
      else if (key === ",") onNavigate("settings");
      else void library?.pickAndImport();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [minimal, onNavigate, library]);

  const onDragRegionMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.detail === 2) void windowControls.toggleMaximize();
    else void windowControls.startDragging();
  };

  return (
    <header className="relative flex h-10 shrink-0 items-center border-b bg-sidebar select-none">
      <div className="flex h-full items-center gap-2 pr-1 pl-3">
        <img src="/tevrasol.svg" alt="" width={16} height={16} className="size-4" draggable={false} />
        {!minimal && (
          <Menubar className="ml-1">
            <MenubarMenu>
              <MenubarTrigger>{t("file")}</MenubarTrigger>
              <MenubarContent>
                <MenubarItem onSelect={addSwf}>
                  <Icon icon={FileAddIcon} />
                  {t("addSwf")}
                  <MenubarShortcut>Ctrl+O</MenubarShortcut>
                </MenubarItem>
                <MenubarSeparator />
                <MenubarItem onSelect={() => void windowControls.close()}>
                  <Icon icon={Logout03Icon} />
                  {t("quit")}
                  <MenubarShortcut>Alt+F4</MenubarShortcut>
                </MenubarItem>
              </MenubarContent>
            </MenubarMenu>
            <MenubarMenu>
              <MenubarTrigger>{t("view")}</MenubarTrigger>
              <MenubarContent>
                <MenubarItem onSelect={() => onNavigate("library")}>
                  <Icon icon={LibraryIcon} />
                  {t("library")}
                  <MenubarShortcut>Ctrl+1</MenubarShortcut>
                </MenubarItem>
                <MenubarItem onSelect={() => onNavigate("catalog")}>
                  <Icon icon={DashboardSquare01Icon} />
                  {t("catalog")}
                  <MenubarShortcut>Ctrl+2</MenubarShortcut>
                </MenubarItem>
                <MenubarItem onSelect={() => onNavigate("settings")}>
                  <Icon icon={Settings01Icon} />
                  {t("settings")}
                  <MenubarShortcut>Ctrl+,</MenubarShortcut>
                </MenubarItem>
                <MenubarSeparator />
                <MenubarItem onSelect={toggleSidebar}>
                  <Icon icon={SidebarLeftIcon} />
                  {t("toggleSidebar")}
                  <MenubarShortcut>Ctrl+B</MenubarShortcut>
                </MenubarItem>
              </MenubarContent>
            </MenubarMenu>
            <MenubarMenu>
              <MenubarTrigger>{t("help")}</MenubarTrigger>
              <MenubarContent>
                <MenubarItem onSelect={onAbout}>
                  <Icon icon={InformationCircleIcon} />
                  {t("about")}
                </MenubarItem>
              </MenubarContent>
            </MenubarMenu>
          </Menubar>
        )}
      </div>
      <div data-testid="drag-region" className="h-full min-w-0 flex-1" onMouseDown={onDragRegionMouseDown} />
      <span className="pointer-events-none absolute inset-0 flex items-center justify-center text-xs font-medium tracking-wide text-muted-foreground">
        Tevrasol
      </span>
      <div className="relative flex h-full items-stretch">
        <Tooltip>
          <TooltipTrigger asChild>
            <button
              type="button"
              aria-label={t("feedback")}
              onClick={() => void openFeedback(locale)}
              className="flex h-full w-12 items-center justify-center text-muted-foreground transition-colors outline-none hover:bg-accent hover:text-foreground focus-visible:bg-accent"
            >
              <Icon icon={BubbleChatIcon} size={16} />
            </button>
          </TooltipTrigger>
          <TooltipContent side="bottom">{t("feedback")}</TooltipContent>
        </Tooltip>
        <WindowButton label={t("minimize")} glyph={WINDOW_GLYPHS.minimize} onClick={() => void windowControls.minimize()} />
        <WindowButton
          label={maximized ? t("restore") : t("maximize")}
          glyph={maximized ? WINDOW_GLYPHS.restore : WINDOW_GLYPHS.maximize}
          onClick={() => void windowControls.toggleMaximize()}
        />
        <WindowButton
          label={t("close")}
          glyph={WINDOW_GLYPHS.close}
          onClick={() => void windowControls.close()}
          className="hover:bg-red-600 hover:text-white focus-visible:bg-red-600 focus-visible:text-white"
        />
      </div>
    </header>
  );
}
