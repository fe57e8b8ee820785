import { useEffect, useRef, useState } from "react";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { useLocaleSetting } from "@/i18n/locale";
import { appVersion, openExternal, sitePage } from "@/lib/platform";

export function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const t = useTranslations("About");
  const tb = useTranslations("Titlebar");
  const { locale } = useLocaleSetting();
  const [version, setVersion] = useState<string | null>(null);
  const contentRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    appVersion().then((value) => {
      if (alive) setVersion(value);
    });
    return () => {
      alive = false;
    };
  }, [open]);

  const links = [
    { label: t("website"), url: sitePage(locale, "") },
    { label: t("privacy"), url: sitePage(locale, "privacy") },
    { label: t("terms"), url: sitePage(locale, "terms") },
  ];

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        ref={contentRef}
        className="max-w-[24rem] sm:max-w-[24rem]"
        closeLabel={tb("close")}
        onOpenAutoFocus={(event) => {
          // Focus the dialog itself rather than ringing its first link.
          event.preventDefault();
          contentRef.current?.focus();
        }}
      >
        <DialogHeader className="items-center pt-2 text-center sm:text-center">
          <img src="/tevrasol.svg" alt="" width={64} height={64} className="mb-2 size-16 drop-shadow-[0_8px_24px_rgba(220,38,38,0.35)]" draggable={false} />
          <DialogTitle className="text-xl">Tevrasol</DialogTitle>
          {version && <p className="text-xs text-muted-foreground tabular-nums">{t("version", { version })}</p>}
          <DialogDescription className="mt-1 text-balance">{t("description")}</DialogDescription>
        </DialogHeader>
        <nav className="flex items-center justify-center gap-1 border-t pt-4">
          {links.map((link, index) => (
            <span key={link.url} className="flex items-center gap-1">
              {index > 0 && <span className="text-muted-foreground/40" aria-hidden="true">·</span>}
              <Button variant="link" size="sm" className="h-7 px-2 text-xs" onClick={() => openExternal(link.url)}>
                {link.label}
              </Button>
            </span>
          ))}
        </nav>
      </DialogContent>
    </Dialog>
  );
}
