import { FileAddIcon } from "@hugeicons/core-free-icons";
import { AnimatePresence, motion } from "motion/react";
import { useTranslations } from "use-intl";
import { Icon } from "@/components/ui/icon";
import { useLibrary } from "./context";

/** Covers the window below the title bar while SWF files are dragged over it. */
export function DropOverlay() {
  const { dragging } = useLibrary();
  const t = useTranslations("Library");
  return (
    <AnimatePresence>
      {dragging && (
        <motion.div
          key="drop-overlay"
          data-testid="drop-overlay"
          className="pointer-events-none fixed inset-x-0 top-10 bottom-0 z-40 bg-background/80 p-6 backdrop-blur-sm"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.15 }}
        >
          <div className="flex h-full flex-col items-center justify-center gap-3 rounded-2xl border-2 border-dashed border-primary/60 bg-primary/5 text-center">
            <div className="flex size-20 items-center justify-center rounded-full bg-primary/10">
              <Icon icon={FileAddIcon} size={40} className="text-primary" />
            </div>
            <p className="text-lg font-semibold">{t("dropTitle")}</p>
            <p className="text-sm text-muted-foreground">{t("dropDescription")}</p>
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
