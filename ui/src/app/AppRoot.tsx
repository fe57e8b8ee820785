import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { CatalogScreen } from "@/catalog/CatalogScreen";
import { SidebarProvider } from "@/components/ui/sidebar";
import { Toaster } from "@/components/ui/sonner";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocaleProvider } from "@/i18n/locale";
import { DropOverlay } from "@/library/DropOverlay";
import { DeepLinkHandler } from "@/deeplink/DeepLinkHandler";
import { useLibrary } from "@/library/context";
import { LibraryProvider } from "@/library/LibraryProvider";
import { LibraryScreen } from "@/library/LibraryScreen";
import { inDesktopShell, subscribe } from "@/lib/bridge";
import { installFocusKeeper } from "@/lib/focusKeeper";
import { appVersion } from "@/lib/platform";
import { hideSplash, markOnce } from "@/lib/splash";
import { DEFAULT_SETTINGS, loadSettings, saveSettings, type AppSettings } from "@/lib/store";
import type { LibraryEntry } from "@/lib/types";
import { expectEngineStart, scheduleEngineWarmUp } from "@/player/engine";
import { PlayerView } from "@/player/PlayerView";
import { GameEndNotice } from "@/player/watch";
import { SettingsScreen } from "@/settings/SettingsScreen";
import { SetupWizard } from "@/setup/SetupWizard";
import { UpdateDialog } from "@/updates/UpdateDialog";
import { UpdaterProvider } from "@/updates/UpdaterProvider";
import { WhatsNewDialog } from "@/updates/WhatsNewDialog";
import { AboutDialog } from "./AboutDialog";
import { LeaveGameDialog } from "./LeaveGameDialog";
import { NativeSync } from "./NativeSync";
import { INITIAL_NAVIGATION, navigationReducer, type Screen } from "./navigation";
import { SidebarNav } from "./SidebarNav";
import { TitleBar } from "./TitleBar";

const WIZARD_EXIT = { opacity: 0, scale: 1.08, filter: "blur(6px)" };

export function AppRoot() {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [nav, dispatch] = useReducer(navigationReducer, INITIAL_NAVIGATION);

  useEffect(() => {
    let alive = true;
    loadSettings()
      .catch(() => ({ ...DEFAULT_SETTINGS }))
      .then((loaded) => {
        if (alive) setSettings(loaded);
      });
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (!settings) return;
    markOnce("tevrasol:app-root");
    hideSplash();
  }, [settings]);

  useEffect(() => installFocusKeeper(), []);

  const patchSettings = useCallback((patch: Partial<AppSettings>) => {
    setSettings((current) => ({ ...(current ?? DEFAULT_SETTINGS), ...patch }));
    // Not awaited: a failed save ends as an unhandled rejection, which goes to the log.
    void saveSettings(patch);
  }, []);

  const markVersionSeen = useCallback((version: string) => {
    setSettings((current) => (current ? { ...current, lastSeenVersion: version } : current));
    void saveSettings({ lastSeenVersion: version });
  }, []);

  const completeSetup = useCallback(
    (folder: string) => {
      setSettings((current) => ({ ...(current ?? DEFAULT_SETTINGS), setupComplete: true, libraryDir: folder }));
      void saveSettings({ setupComplete: true, libraryDir: folder });
      void appVersion().then((version) => {
        if (version) markVersionSeen(version);
      });
    },
    [markVersionSeen],
  );

  const navigate = useCallback((screen: Screen) => dispatch({ type: "navigate", screen }), []);
  const play = useCallback((game: LibraryEntry) => dispatch({ type: "play", game }), []);
  const openAbout = useCallback(() => setAboutOpen(true), []);
  const onSidebarChange = useCallback((open: boolean) => patchSettings({ sidebarOpen: open }), [patchSettings]);

  if (!settings) return null;

  const pendingTitle = nav.pending && nav.playing ? nav.playing.title : null;

  return (
    <LocaleProvider>
      <UpdaterProvider autoCheck={settings.setupComplete && settings.autoUpdate}>
      <LibraryProvider dir={settings.libraryDir} enabled={settings.setupComplete} onPlay={play}>
        <TooltipProvider delayDuration={0}>
          <SidebarProvider open={settings.sidebarOpen} onOpenChange={onSidebarChange}>
            <TitleBar minimal={!settings.setupComplete} onNavigate={navigate} onAbout={openAbout} />
            <div className="relative min-h-0 flex-1 overflow-hidden">
              <AnimatePresence mode="wait" initial={false}>
                {settings.setupComplete ? (
                  <motion.div
                    key="app"
                    className="flex h-full"
                    initial={{ opacity: 0 }}
                    animate={{ opacity: 1 }}
                    transition={{ duration: 0.35, ease: "easeOut" }}
                  >
                    <SidebarNav screen={nav.screen} onNavigate={navigate} />
                    <main data-screen={nav.playing ? "player" : nav.screen} className="min-w-0 flex-1">
                      {nav.playing && settings.libraryDir ? (
                        <PlayerView
                          key={nav.playing.id}
                          game={nav.playing}
                          dir={settings.libraryDir}
                          volume={settings.playerVolume}
                          muted={settings.playerMuted}
                          onSoundChange={patchSettings}
                          onExit={() => dispatch({ type: "exit" })}
                        />
                      ) : (
                        <div className="h-full overflow-y-auto p-6">
                          {nav.screen === "library" && (
                            <LibraryScreen
                              sort={settings.librarySort}
                              favoritesOnly={settings.favoritesOnly}
                              dir={settings.libraryDir}
                              onChange={patchSettings}
                              onNavigate={navigate}
                            />
                          )}
                          {nav.screen === "catalog" && <CatalogScreen onNavigate={navigate} />}
                          {nav.screen === "settings" && (
                            <SettingsScreen settings={settings} onChange={patchSettings} onAbout={openAbout} />
                          )}
                        </div>
                      )}
                    </main>
                  </motion.div>
                ) : (
                  <motion.div
                    key="setup"
                    className="h-full"
                    exit={WIZARD_EXIT}
                    transition={{ duration: 0.4, ease: [0.32, 0.72, 0, 1] }}
                  >
                    <main className="h-full">
                      <SetupWizard onComplete={completeSetup} />
                    </main>
                  </motion.div>
                )}
              </AnimatePresence>
            </div>
          </SidebarProvider>
          <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
          <UpdateDialog playing={nav.playing != null} />
          <WhatsNewDialog
            setupComplete={settings.setupComplete}
            lastSeen={settings.lastSeenVersion}
            onSeen={markVersionSeen}
          />
          <LeaveGameDialog
            title={pendingTitle}
            onConfirm={() => dispatch({ type: "confirm" })}
            onCancel={() => dispatch({ type: "cancel" })}
          />
          <DeepLinkHandler enabled={settings.setupComplete} />
          <EngineWarmUp enabled={settings.setupComplete} />
          <NativeSync settings={settings} screen={nav.screen} playing={nav.playing} />
          <DropOverlay />
          <GameEndNotice />
          <Toaster />
        </TooltipProvider>
      </LibraryProvider>
      </UpdaterProvider>
    </LocaleProvider>
  );
}

// Once the setup is complete, the engine is warmed in the background: compiled as soon as the
// page is shown, and run once with a small movie when the page is idle and the library has a
// game to play by then. The tray menu opening warms it at once, also in a hidden page.
function EngineWarmUp({ enabled }: { enabled: boolean }) {
  const { games, loaded } = useLibrary();
  const playable = useRef(false);
  useEffect(() => {
    playable.current = loaded && games.length > 0;
  }, [games, loaded]);
  useEffect(() => {
    if (!enabled || !inDesktopShell()) return;
    const cancel = scheduleEngineWarmUp(() => playable.current);
    const stopTray = subscribe<null>("tray-menu-opened", () => expectEngineStart(() => playable.current));
    return () => {
      cancel();
      stopTray();
    };
  }, [enabled]);
  return null;
}
