import { createContext, useCallback, useContext, useEffect, useMemo, type ComponentProps, type CSSProperties, type ReactNode } from "react";
import { Slot } from "radix-ui";
import { cn } from "@/lib/utils";
import { Tooltip, TooltipContent, TooltipTrigger } from "./tooltip";

const SIDEBAR_COOKIE = "sidebar_state";
const SIDEBAR_COOKIE_MAX_AGE = 60 * 60 * 24 * 7;
const SIDEBAR_WIDTH = "16rem";
const SIDEBAR_WIDTH_ICON = "3rem";

interface SidebarContextValue {
  open: boolean;
  state: "expanded" | "collapsed";
  setOpen(open: boolean): void;
  toggleSidebar(): void;
}

const SidebarContext = createContext<SidebarContextValue | null>(null);

export function useSidebar(): SidebarContextValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error("useSidebar must be used within SidebarProvider");
  return value;
}

/** Holds the sidebar's open state for its children; Ctrl+B (or Meta+B) toggles it. */
export function SidebarProvider({
  open,
  onOpenChange,
  className,
  style,
  children,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}) {
  const setOpen = useCallback(
    (next: boolean) => {
      onOpenChange(next);
      document.cookie = `${SIDEBAR_COOKIE}=${next}; path=/; max-age=${SIDEBAR_COOKIE_MAX_AGE}`;
    },
    [onOpenChange],
  );
  const toggleSidebar = useCallback(() => setOpen(!open), [open, setOpen]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "b" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [toggleSidebar]);

  const value = useMemo<SidebarContextValue>(
    () => ({ open, state: open ? "expanded" : "collapsed", setOpen, toggleSidebar }),
    [open, setOpen, toggleSidebar],
  );

  return (
    <SidebarContext.Provider value={value}>
      <div
        data-slot="sidebar-wrapper"
        style={{ "--sidebar-width": SIDEBAR_WIDTH, "--sidebar-width-icon": SIDEBAR_WIDTH_ICON, ...style } as CSSProperties}
        className={cn("flex h-full w-full flex-col", className)}
      >
        {children}
      </div>
    </SidebarContext.Provider>
  );
}

/** The sidebar column; collapsed it is a strip of icons. */
export function Sidebar({ className, children, ...props }: ComponentProps<"div">) {
  const { state } = useSidebar();
  return (
    <div data-slot="sidebar" data-state={state} className="group/sidebar peer relative h-full shrink-0 text-sidebar-foreground">
      <div
        className={cn(
          "relative h-full transition-[width] duration-200 ease-[cubic-bezier(0.32,0.72,0,1)]",
          state === "expanded" ? "w-(--sidebar-width)" : "w-(--sidebar-width-icon)",
        )}
      />
      <div
        className={cn(
          "fixed top-10 bottom-0 left-0 z-10 flex flex-col border-r bg-sidebar transition-[width] duration-200 ease-[cubic-bezier(0.32,0.72,0,1)]",
          state === "expanded" ? "w-(--sidebar-width)" : "w-(--sidebar-width-icon)",
          className,
        )}
        {...props}
      >
        {children}
      </div>
    </div>
  );
}

export function SidebarContent({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="sidebar-content" className={cn("flex min-h-0 flex-1 flex-col gap-2 overflow-x-hidden overflow-y-auto p-2", className)} {...props} />;
}

export function SidebarFooter({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="sidebar-footer" className={cn("flex flex-col gap-2 border-t border-sidebar-border p-2", className)} {...props} />;
}

export function SidebarMenu({ className, ...props }: ComponentProps<"ul">) {
  return <ul data-slot="sidebar-menu" className={cn("flex w-full min-w-0 flex-col gap-1", className)} {...props} />;
}

export function SidebarMenuItem({ className, ...props }: ComponentProps<"li">) {
  return <li data-slot="sidebar-menu-item" className={cn("relative", className)} {...props} />;
}

export function SidebarMenuButton({
  isActive = false,
  tooltip,
  className,
  asChild = false,
  ...props
}: ComponentProps<"button"> & { isActive?: boolean; tooltip?: string; asChild?: boolean }) {
  const { state } = useSidebar();
  const Comp = asChild ? Slot.Root : "button";
  const button = (
    <Comp
      data-slot="sidebar-menu-button"
      data-active={isActive}
      aria-current={isActive ? "page" : undefined}
      className={cn(
        "relative flex h-8 w-full items-center gap-2.5 overflow-hidden rounded-md px-2 text-left text-sm outline-none transition-[width,height,padding,background-color,color] focus-visible:ring-2 focus-visible:ring-sidebar-ring",
        "text-sidebar-foreground/75 hover:bg-sidebar-accent hover:text-sidebar-accent-foreground",
        "data-[active=true]:bg-sidebar-accent data-[active=true]:font-medium data-[active=true]:text-sidebar-accent-foreground",
        "data-[active=true]:before:absolute data-[active=true]:before:top-1.5 data-[active=true]:before:bottom-1.5 data-[active=true]:before:left-0 data-[active=true]:before:w-[3px] data-[active=true]:before:rounded-r-full data-[active=true]:before:bg-sidebar-primary",
        "[&>span]:truncate [&>svg]:size-4 [&>svg]:shrink-0 data-[active=true]:[&>svg]:text-sidebar-primary",
        state === "collapsed" && "size-8 p-2 [&>span]:hidden",
        className,
      )}
      {...props}
    />
  );
  if (!tooltip || state !== "collapsed") return button;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{button}</TooltipTrigger>
      <TooltipContent side="right" align="center">
        {tooltip}
      </TooltipContent>
    </Tooltip>
  );
}
