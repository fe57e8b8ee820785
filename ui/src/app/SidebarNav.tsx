import { DashboardSquare01Icon, LibraryIcon, Settings01Icon } from "@hugeicons/core-free-icons";
import type { IconSvgElement } from "@hugeicons/react";
import { useTranslations } from "use-intl";
import { Icon } from "@/components/ui/icon";
import { Sidebar, SidebarContent, SidebarFooter, SidebarMenu, SidebarMenuButton, SidebarMenuItem } from "@/components/ui/sidebar";
import type { Screen } from "./navigation";

const MAIN: { screen: Screen; icon: IconSvgElement }[] = [
  { screen: "library", icon: LibraryIcon },
  { screen: "catalog", icon: DashboardSquare01Icon },
];

export function SidebarNav({ screen, onNavigate }: { screen: Screen; onNavigate(screen: Screen): void }) {
  const t = useTranslations("Nav");
  const entry = (target: Screen, icon: IconSvgElement) => (
    <SidebarMenuItem key={target}>
      <SidebarMenuButton isActive={screen === target} tooltip={t(target)} onClick={() => onNavigate(target)}>
        <Icon icon={icon} />
        <span>{t(target)}</span>
      </SidebarMenuButton>
    </SidebarMenuItem>
  );
  return (
    <Sidebar>
      <SidebarContent>
        <SidebarMenu>{MAIN.map(({ screen: target, icon }) => entry(target, icon))}</SidebarMenu>
      </SidebarContent>
      <SidebarFooter>
        <SidebarMenu>{entry("settings", Settings01Icon)}</SidebarMenu>
      </SidebarFooter>
    </Sidebar>
  );
}
