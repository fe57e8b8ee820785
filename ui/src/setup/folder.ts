import { inDesktopShell, service } from "@/lib/bridge";

/** The suggested library folder: "Tevrasol" inside the user's documents folder. */
export async function defaultLibraryDir(): Promise<string> {
  if (!inDesktopShell()) return "Documents/Tevrasol";
  const documents = await service<string>("path.baseDir", { dir: "document" });
  return service<string>("path.join", { paths: [documents, "Tevrasol"] });
}

/** The system's folder picker; null when cancelled or outside the desktop shell. */
export async function pickFolder(title: string, current: string | null): Promise<string | null> {
  if (!inDesktopShell()) return null;
  const args: Record<string, unknown> = { title, directory: true, multiple: false };
  if (current) args.defaultPath = current;
  const picked = await service<string | string[] | null>("dialog.open", args);
  if (Array.isArray(picked)) return picked[0] ?? null;
  return typeof picked === "string" ? picked : null;
}
