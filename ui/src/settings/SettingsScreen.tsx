import { Folder01Icon, FolderOpenIcon } from "@hugeicons/core-free-icons";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { useFormatter, useTranslations } from "use-intl";
import { PageHeader } from "@/library/PageHeader";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Icon } from "@/components/ui/icon";
import { InputGroup, InputGroupAddon, InputGroupPath } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Separator } from "@/components/ui/separator";
import { Switch } from "@/components/ui/switch";
import { useLocaleSetting } from "@/i18n/locale";
import { LOCALE_NAMES, LOCALES, type Locale } from "@/i18n/messages";
import { useLibrary } from "@/library/context";
import { inDesktopShell } from "@/lib/bridge";
import {
  autostartEnabled,
  discordAvailable,
  libraryApi,
  LibraryError,
  libraryUsage,
  openLibraryFolder,
  setAutostart,
} from "@/lib/native";
import { appVersion, runsOnWindows } from "@/lib/platform";
import { sizeInUnits } from "@/lib/size";
import type { AppSettings } from "@/lib/store";
import { pickFolder } from "@/setup/folder";
import { useUpdater } from "@/updates/UpdaterProvider";
import { DiscordConnectionRow } from "./DiscordConnectionRow";
import { SavesSection } from "./SavesSection";
import { SettingRow } from "./SettingRow";
import { useAsyncValue } from "./useAsyncValue";


export interface SettingsScreenProps {
  settings: AppSettings;
  onChange(patch: Partial<AppSettings>): void;
  onAbout(): void;
}

export function SettingsScreen({ settings, onChange, onAbout }: SettingsScreenProps) {
  const t = useTranslations("Settings");
  const format = useFormatter();
  const { locale, setLocale } = useLocaleSetting();
  const { games } = useLibrary();
  const updater = useUpdater();
  const libraryDir = settings.libraryDir;

  const [version] = useAsyncValue(appVersion);
  const [autostart, setAutostartValue] = useAsyncValue(autostartEnabled);
  const [discordIsAvailable] = useAsyncValue(discordAvailable);
  const [usage, setUsage] = useState<number | null>(null);
  const [pendingFolder, setPendingFolder] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);

  useEffect(() => {
    if (!libraryDir) return;
    let current = true;
    void libraryUsage(libraryDir).then((bytes) => {
      if (current) setUsage(bytes);
    });
    return () => {
      current = false;
    };
  }, [libraryDir, games]);

  const changeAutostart = async (on: boolean) => {
    setAutostartValue(on);
    await setAutostart(on);
    setAutostartValue(await autostartEnabled());
  };

  const changeFolder = async () => {
    if (!inDesktopShell()) return;
    const path = await pickFolder(t("library.pickTitle"), libraryDir);
    if (path === null || path === libraryDir) return;
    if (games.length > 0 && libraryDir) setPendingFolder(path);
    else onChange({ libraryDir: path });
  };

  const switchOnly = () => {
    if (pendingFolder === null) return;
    onChange({ libraryDir: pendingFolder });
    setPendingFolder(null);
  };

  const move = async () => {
    if (!pendingFolder || !libraryDir) return;
    const target = pendingFolder;
    setMoving(true);
    try {
      const count = await libraryApi.move(libraryDir, target);
      onChange({ libraryDir: target });
      toast.success(t("library.moved", { count }));
      setPendingFolder(null);
    } catch (error) {
      const code = error instanceof LibraryError ? error.code : "unknown";
      toast.error(t("library.moveFailed"), code === "busy" ? { description: t("library.moveBusy") } : undefined);
    } finally {
      setMoving(false);
    }
  };

  const usageSize = sizeInUnits(usage ?? 0);
  const usageText = t(usageSize.unit === "kb" ? "library.usageKb" : "library.usage", {
    size: format.number(usageSize.value, { maximumFractionDigits: 1 }),
  });

  return (
    <div>
      <PageHeader title={t("title")} description={t("subtitle")} />
      <div className="flex max-w-[42rem] flex-col gap-6">
        <Card>
          <CardHeader>
            <CardTitle>{t("general.title")}</CardTitle>
          </CardHeader>
          <CardContent>
            <SettingRow label={t("general.language")} description={t("general.languageDescription")} htmlFor="settings-language">
              <Select value={locale} onValueChange={(value) => setLocale(value as Locale)}>
                <SelectTrigger id="settings-language" className="w-40">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {LOCALES.map((code) => (
                    <SelectItem key={code} value={code}>
                      {LOCALE_NAMES[code]}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </SettingRow>
            <Separator />
            <SettingRow
              label={runsOnWindows() ? t("general.autostart") : t("general.autostartSignIn")}
              description={t("general.autostartDescription")}
              htmlFor="settings-autostart"
            >
              <Switch
                id="settings-autostart"
                checked={autostart ?? false}
                disabled={autostart === null}
                onCheckedChange={(on) => void changeAutostart(on)}
              />
            </SettingRow>
            <SettingRow label={t("general.closeToTray")} description={t("general.closeToTrayDescription")} htmlFor="settings-close-to-tray">
              <Switch
                id="settings-close-to-tray"
                checked={settings.closeToTray}
                onCheckedChange={(on) => onChange({ closeToTray: on })}
              />
            </SettingRow>
          </CardContent>
        </Card>

        <Card>
          <CardHeader>
            <CardTitle>{t("library.title")}</CardTitle>
            <CardDescription>{t("library.description")}</CardDescription>
          </CardHeader>
          <CardContent>
            <div className="grid gap-2">
              <span id="settings-library-dir-label" className="text-sm font-medium">
                {t("library.folder")}
              </span>
              <InputGroup>
                <InputGroupAddon>
                  <Icon icon={Folder01Icon} />
                </InputGroupAddon>
                <InputGroupPath
                  value={libraryDir ?? ""}
                  aria-labelledby="settings-library-dir-label"
                  className="font-mono text-xs"
                />
                <Button variant="secondary" size="sm" className="mr-1 h-7" onClick={() => void changeFolder()}>
                  {t("library.change")}
                </Button>
              </InputGroup>
              <p className="text-sm text-muted-foreground">{usageText}</p>
            </div>
            <div>
              <Button
                variant="outline"
                size="sm"
                disabled={libraryDir === null}
                onClick={() => {
                  if (libraryDir) void openLibraryFolder(libraryDir);
                }}
              >
                <Icon icon={FolderOpenIcon} size={14} />
                {t("library.open")}
              </Button>
            </div>
          </CardContent>
        </Card>

        <Card>
          <CardHeader>
            <CardTitle>{t("discord.title")}</CardTitle>
            <CardDescription>{t("discord.description")}</CardDescription>
          </CardHeader>
          <CardContent>
            <SettingRow
              label={t("discord.enabled")}
              description={discordIsAvailable === false ? t("discord.unavailable") : t("discord.enabledDescription")}
              htmlFor="settings-discord"
            >
              <Switch
                id="settings-discord"
                checked={settings.discordEnabled}
                onCheckedChange={(on) => onChange({ discordEnabled: on })}
              />
            </SettingRow>
            <SettingRow
              label={t("discord.showGame")}
              description={t("discord.showGameDescription")}
              htmlFor="settings-discord-game"
              disabled={!settings.discordEnabled}
            >
              <Switch
                id="settings-discord-game"
                checked={settings.discordShowGame}
                disabled={!settings.discordEnabled}
                onCheckedChange={(on) => onChange({ discordShowGame: on })}
              />
            </SettingRow>
            {settings.discordEnabled && discordIsAvailable === true && (
              <>
                <Separator />
                <DiscordConnectionRow />
              </>
            )}
          </CardContent>
        </Card>

        <SavesSection />

        <Card>
          <CardHeader>
            <CardTitle>{t("updates.title")}</CardTitle>
          </CardHeader>
          <CardContent>
            <SettingRow label={t("updates.auto")} description={t("updates.autoDescription")} htmlFor="settings-auto-update">
              <Switch
                id="settings-auto-update"
                checked={settings.autoUpdate}
                onCheckedChange={(on) => onChange({ autoUpdate: on })}
              />
            </SettingRow>
            <Separator />
            <div className="flex flex-wrap items-center justify-between gap-3">
              <div className="text-sm">
                <span className="font-medium">Tevrasol</span>
                {version !== null && (
                  <span className="ml-2 text-muted-foreground">{t("updates.version", { version })}</span>
                )}
              </div>
              <div className="flex items-center gap-2">
                <Button variant="ghost" size="sm" onClick={onAbout}>
                  {t("updates.about")}
                </Button>
                {updater.update ? (
                  <Button variant="destructive" size="sm" onClick={updater.openDialog}>
                    {t("updates.available", { version: updater.update.version })}
                  </Button>
                ) : (
                  <Button variant="outline" size="sm" disabled={updater.checking} onClick={updater.checkNow}>
                    {updater.checking ? t("updates.checking") : t("updates.check")}
                  </Button>
                )}
              </div>
            </div>
          </CardContent>
        </Card>
      </div>

      <AlertDialog
        open={pendingFolder !== null}
        onOpenChange={(open) => {
          if (!open && !moving) setPendingFolder(null);
        }}
      >
        <AlertDialogContent onEscapeKeyDown={(event) => moving && event.preventDefault()}>
          <AlertDialogHeader>
            <AlertDialogTitle>{t("library.moveTitle")}</AlertDialogTitle>
            <AlertDialogDescription>{t("library.moveDescription", { count: games.length })}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel disabled={moving}>{t("library.cancel")}</AlertDialogCancel>
            <Button variant="outline" disabled={moving} onClick={switchOnly}>
              {t("library.switchOnly")}
            </Button>
            <Button variant="destructive" disabled={moving} onClick={() => void move()}>
              {moving ? t("library.moving") : t("library.move")}
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
