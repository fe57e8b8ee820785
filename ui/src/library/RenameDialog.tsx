import { useRef, useState, type FormEvent } from "react";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Dialog, DialogClose, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import type { LibraryEntry } from "@/lib/types";
import { useLibrary } from "./context";
import { RENAME_MAX_LENGTH } from "./entries";

function RenameForm({ game, onDone }: { game: LibraryEntry; onDone(): void }) {
  const t = useTranslations("Library");
  const { rename } = useLibrary();
  const [title, setTitle] = useState(game.title);
  const [saving, setSaving] = useState(false);
  const trimmed = title.trim();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!trimmed || trimmed === game.title) {
      onDone();
      return;
    }
    setSaving(true);
    const stored = await rename(game, trimmed);
    setSaving(false);
    if (stored) onDone();
  };

  return (
    <form onSubmit={submit} className="grid gap-4">
      <div className="grid gap-2">
        <label htmlFor="rename-game" className="text-sm font-medium">
          {t("renameLabel")}
        </label>
        <Input
          id="rename-game"
          data-rename-input=""
          value={title}
          maxLength={RENAME_MAX_LENGTH}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => setTitle(event.target.value)}
        />
      </div>
      <DialogFooter>
        <DialogClose asChild>
          <Button type="button" variant="outline">
            {t("cancel")}
          </Button>
        </DialogClose>
        <Button type="submit" variant="destructive" disabled={!trimmed || saving}>
          {t("renameSave")}
        </Button>
      </DialogFooter>
    </form>
  );
}

export function RenameDialog({
  game,
  open,
  onOpenChange,
}: {
  game: LibraryEntry;
  open: boolean;
  onOpenChange(open: boolean): void;
}) {
  const t = useTranslations("Library");
  const contentRef = useRef<HTMLDivElement>(null);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        ref={contentRef}
        className="sm:max-w-md"
        closeLabel={t("cancel")}
        onOpenAutoFocus={(event) => {
          const input = contentRef.current?.querySelector<HTMLInputElement>("[data-rename-input]");
          if (!input) return;
          event.preventDefault();
          input.focus();
          input.select();
        }}
      >
        <DialogHeader>
          <DialogTitle>{t("renameTitle")}</DialogTitle>
          <DialogDescription>{t("renameDescription")}</DialogDescription>
        </DialogHeader>
        {open && <RenameForm game={game} onDone={() => onOpenChange(false)} />}
      </DialogContent>
    </Dialog>
  );
}
