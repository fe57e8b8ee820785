import { FileExportIcon, FileImportIcon, FolderOpenIcon } from "@hugeicons/core-free-icons";
import { useState } from "react";
import { toast } from "sonner";
import { useTranslations } from "use-intl";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Icon } from "@/components/ui/icon";
import { Separator } from "@/components/ui/separator";
import { openLogFolder } from "@/lib/native";
import { exportSaves, importSaves, SavesError } from "./saves";
import { SettingRow } from "./SettingRow";

/** The "Data & support" card: saves backup and the log folder. */
export function SavesSection() {
  const t = useTranslations("Settings.data");
  const [busy, setBusy] = useState(false);

  const run = async (operation: () => Promise<number | null>, key: "imported" | "exported") => {
    setBusy(true);
    try {
      const count = await operation();
      if (count !== null) toast.success(t(key, { count }));
    } catch (error) {
      const code = error instanceof SavesError ? error.code : "failed";
      toast.error(t(`errors.${code}`));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>{t("title")}</CardTitle>
        <CardDescription>{t("description")}</CardDescription>
      </CardHeader>
      <CardContent>
        <SettingRow label={t("saves")} description={t("savesDescription")}>
          <Button
            variant="outline"
            size="sm"
            disabled={busy}
            onClick={() => void run(() => importSaves(t("importTitle")), "imported")}
          >
            <Icon icon={FileImportIcon} size={14} />
            {t("import")}
          </Button>
          <Button
            variant="outline"
            size="sm"
            disabled={busy}
            onClick={() => void run(() => exportSaves(t("exportTitle")), "exported")}
          >
            <Icon icon={FileExportIcon} size={14} />
            {t("export")}
          </Button>
        </SettingRow>
        <Separator />
        <SettingRow label={t("logs")} description={t("logsDescription")}>
          <Button variant="outline" size="sm" onClick={() => void openLogFolder()}>
            <Icon icon={FolderOpenIcon} size={14} />
            {t("openLogs")}
          </Button>
        </SettingRow>
      </CardContent>
    </Card>
  );
}
