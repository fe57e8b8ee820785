import {
  ArrowLeft02Icon,
  ArrowRight02Icon,
  CloudDownloadIcon,
  FileImportIcon,
  Folder01Icon,
  FolderLibraryIcon,
  WifiOff01Icon,
} from "@hugeicons/core-free-icons";
import type { IconSvgElement } from "@hugeicons/react";
import confetti from "canvas-confetti";
import { AnimatePresence, motion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Icon } from "@/components/ui/icon";
import { InputGroup, InputGroupAddon, InputGroupPath } from "@/components/ui/input";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { useLocaleSetting } from "@/i18n/locale";
import { LOCALES, LOCALE_NAMES, type Locale } from "@/i18n/messages";
import { cn } from "@/lib/utils";
import { defaultLibraryDir, pickFolder } from "./folder";

export const SETUP_STEPS = 3;
const LAST_STEP = SETUP_STEPS - 1;
const CONFETTI_DELAY_MS = 320;
const EASE = [0.32, 0.72, 0, 1] as const;

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * A burst of confetti from a point given as fractions of the window, drawn on a canvas of its
 * own on the page's thread and removed when the burst has fallen. Never the library's default
 * instance: that one hands its canvas to a worker (transferControlToOffscreen), and the web
 * view's worker canvas can take the whole web process down.
 */
export function fireConfetti(origin: { x: number; y: number }): void {
  if (prefersReducedMotion()) return;
  const canvas = document.createElement("canvas");
  canvas.setAttribute("aria-hidden", "true");
  canvas.dataset.slot = "confetti";
  canvas.style.cssText = "position:fixed;inset:0;width:100%;height:100%;pointer-events:none;z-index:100";
  document.body.appendChild(canvas);
  const burst = confetti.create(canvas, { resize: true, useWorker: false });
  const done = () => {
    burst.reset();
    canvas.remove();
  };
  const fired = burst({
    particleCount: 90,
    spread: 75,
    startVelocity: 32,
    scalar: 0.9,
    ticks: 160,
    colors: ["#7c3aed", "#c026d3", "#dc2626", "#ffffff"],
    origin,
    disableForReducedMotion: true,
  });
  if (fired) void fired.then(done, done);
  else done();
}

const READY_ITEMS: { key: "download" | "import" | "offline"; icon: IconSvgElement }[] = [
  { key: "download", icon: CloudDownloadIcon },
  { key: "import", icon: FileImportIcon },
  { key: "offline", icon: WifiOff01Icon },
];

export function SetupWizard({ onComplete }: { onComplete(folder: string): void }) {
  const t = useTranslations("Setup");
  const { locale, setLocale } = useLocaleSetting();
  const [step, setStep] = useState(0);
  const [direction, setDirection] = useState(1);
  const [folder, setFolder] = useState<string | null>(null);
  const counterRef = useRef<HTMLSpanElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const chosen = useRef(false);

  useEffect(() => {
    let alive = true;
    // A failure here is left to the page's unhandled-rejection logging.
    void defaultLibraryDir().then((dir) => {
      if (alive && !chosen.current) setFolder(dir);
    });
    return () => {
      alive = false;
    };
  }, []);

  // Each step starts at its top, whatever the scroll of the one before.
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [step]);

  const confettiTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(confettiTimer.current), []);

  const goTo = (next: number) => {
    setDirection(next > step ? 1 : -1);
    setStep(next);
    if (next === LAST_STEP && next > step) {
      window.clearTimeout(confettiTimer.current);
      confettiTimer.current = window.setTimeout(() => {
        const label = counterRef.current;
        if (!label) return;
        const rect = label.getBoundingClientRect();
        fireConfetti({
          x: (rect.left + rect.width / 2) / window.innerWidth,
          y: rect.top / window.innerHeight,
        });
      }, CONFETTI_DELAY_MS);
    }
  };

  const changeFolder = () => {
    // A failing dialog is left to the page's unhandled-rejection logging.
    void pickFolder(t("folder.pickTitle"), folder).then((path) => {
      if (path) {
        chosen.current = true;
        setFolder(path);
      }
    });
  };

  const onPrimary = () => {
    if (step < LAST_STEP) goTo(step + 1);
    else if (folder) onComplete(folder);
  };

  const progress = ((step + 1) / SETUP_STEPS) * 100;

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto">
      <div className="mx-auto flex min-h-full w-full max-w-[32rem] flex-col justify-center px-6 pt-6">
        <div className="relative pt-6" aria-hidden="true">
          <span
            ref={counterRef}
            data-testid="step-counter"
            className="absolute top-0 -translate-x-full font-mono text-xs text-destructive tabular-nums transition-[left] duration-300 ease-out"
            style={{ left: `${progress}%` }}
          >
            {step + 1}/{SETUP_STEPS}
          </span>
          <div className="h-1 w-full overflow-hidden rounded-full bg-muted">
            <div
              data-testid="step-progress"
              className="h-full rounded-full bg-destructive transition-[width] duration-300 ease-out"
              style={{ width: `${progress}%` }}
            />
          </div>
        </div>

        <div className="relative mt-8 min-h-[26rem] shrink-0">
          <AnimatePresence mode="wait" initial={false} custom={direction}>
            <motion.div
              key={step}
              custom={direction}
              variants={{
                enter: (d: number) => ({ x: d * 40, opacity: 0 }),
                center: { x: 0, opacity: 1 },
                exit: (d: number) => ({ x: d * -40, opacity: 0 }),
              }}
              initial="enter"
              animate="center"
              exit="exit"
              transition={{ duration: 0.28, ease: EASE }}
            >
              {step === 0 && (
                <section className="flex flex-col items-center text-center">
                  <img
                    src="/tevrasol.svg"
                    alt=""
                    width={64}
                    height={64}
                    draggable={false}
                    className="size-16 drop-shadow-[0_10px_30px_rgba(220,38,38,0.35)]"
                  />
                  <h1 className="mt-6 text-3xl font-semibold tracking-tight">{t("welcome.title")}</h1>
                  <p className="mt-3 max-w-sm text-sm leading-relaxed text-balance text-muted-foreground">
                    {t("welcome.description")}
                  </p>
                  {/* Upper-cased here rather than by the style sheet: the web view's text-transform
                      ignores the language, and Turkish needs "i" → "İ". */}
                  <p className="mt-8 text-xs font-medium tracking-wider text-muted-foreground">
                    {t("welcome.language").toLocaleUpperCase(locale)}
                  </p>
                  <RadioGroup
                    value={locale}
                    onValueChange={(value) => setLocale(value as Locale)}
                    className="mt-3 grid w-full grid-cols-2 gap-3"
                  >
                    {LOCALES.map((code) => (
                      <label
                        key={code}
                        htmlFor={`locale-${code}`}
                        className={cn(
                          "flex cursor-pointer items-center gap-3 rounded-lg border bg-card/50 px-4 py-3 text-left text-sm font-medium transition-colors hover:bg-accent/60",
                          locale === code && "border-destructive/60 bg-destructive/10 hover:bg-destructive/15",
                        )}
                      >
                        <RadioGroupItem id={`locale-${code}`} value={code} />
                        <span lang={code}>{LOCALE_NAMES[code]}</span>
                      </label>
                    ))}
                  </RadioGroup>
                </section>
              )}

              {step === 1 && (
                <section className="flex flex-col">
                  <div className="flex size-12 items-center justify-center rounded-xl bg-destructive/15 text-destructive ring-1 ring-destructive/25">
                    <Icon icon={FolderLibraryIcon} size={24} />
                  </div>
                  <h1 id="setup-folder-title" className="mt-6 text-2xl font-semibold tracking-tight">
                    {t("folder.title")}
                  </h1>
                  <p className="mt-2 text-sm leading-relaxed text-muted-foreground">{t("folder.description")}</p>
                  <InputGroup className="mt-8 pr-1">
                    <InputGroupAddon>
                      <Icon icon={Folder01Icon} />
                    </InputGroupAddon>
                    <InputGroupPath
                      value={folder ?? ""}
                      aria-labelledby="setup-folder-title"
                      className="font-mono text-sm"
                    />
                    <Button type="button" variant="secondary" size="sm" className="h-8" onClick={changeFolder}>
                      {t("folder.change")}
                    </Button>
                  </InputGroup>
                  <p className="mt-3 text-xs text-muted-foreground">{t("folder.hint")}</p>
                </section>
              )}

              {step === 2 && (
                <section className="flex flex-col">
                  <h1 className="text-2xl font-semibold tracking-tight">{t("ready.title")}</h1>
                  <p className="mt-2 text-sm text-muted-foreground">{t("ready.description")}</p>
                  <ul className="mt-6 flex flex-col gap-3">
                    {READY_ITEMS.map(({ key, icon }) => (
                      <li key={key} className="flex items-start gap-4 rounded-xl border bg-card/40 p-4">
                        <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-destructive/15 text-destructive">
                          <Icon icon={icon} size={20} />
                        </div>
                        <div className="min-w-0">
                          <p className="text-sm font-medium">{t(`ready.${key}.title`)}</p>
                          <p className="mt-1 text-sm leading-relaxed text-muted-foreground">
                            {t(`ready.${key}.description`)}
                          </p>
                        </div>
                      </li>
                    ))}
                  </ul>
                </section>
              )}
            </motion.div>
          </AnimatePresence>
        </div>

        {/* The step's actions stay in view at the window's bottom edge when the step is taller. */}
        <div className="sticky bottom-0 mt-8 flex items-center justify-between bg-background py-6">
          <Button
            type="button"
            variant="ghost"
            onClick={() => goTo(Math.max(0, step - 1))}
            className={cn(step === 0 && "invisible")}
            aria-hidden={step === 0 || undefined}
            tabIndex={step === 0 ? -1 : undefined}
          >
            <Icon icon={ArrowLeft02Icon} />
            {t("back")}
          </Button>
          <Button
            type="button"
            variant="destructive"
            size="lg"
            onClick={onPrimary}
            disabled={step === LAST_STEP && folder === null}
          >
            {step === LAST_STEP ? (
              t("start")
            ) : (
              <>
                {t("next")}
                <Icon icon={ArrowRight02Icon} />
              </>
            )}
          </Button>
        </div>
      </div>
    </div>
  );
}
