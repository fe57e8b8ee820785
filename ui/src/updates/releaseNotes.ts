/** A note as text, or one that names the platform: `windows` on Windows, `other` elsewhere. */
export type ReleaseNote = string | { windows: string; other: string };

export interface ReleaseNotesEntry {
  version: string;
  date: string;
  notes: { tr: ReleaseNote[]; en: ReleaseNote[] };
}

/** Built-in release notes, newest first. */
export const releaseNotes: ReleaseNotesEntry[] = [
  {
    version: "0.2.0",
    date: "2026-10-14",
    notes: {
      en: [
        "Right-click the game screen to pause, change the volume, restart or go fullscreen.",
        "Your volume and mute settings are now remembered.",
        "The running game pauses on its own when Tevrasol is minimized to the tray.",
        "Your library can now be sorted and has favorites; games updated in the catalog show an update.",
        "Back up your game saves from Settings and move them to another computer.",
        'The "Play on desktop" button on the website opens games straight in Tevrasol.',
        "Click a game in the catalog to see its details.",
        "Launch your recently played games right from the tray menu.",
        {
          windows:
            "Tevrasol remembers its window size and position, no longer opens twice, and starts quietly in the tray with Windows.",
          other:
            "Tevrasol remembers its window size and position, no longer opens twice, and starts quietly in the tray when you sign in.",
        },
        "Lots of bug fixes and improvements.",
      ],
      tr: [
        "Oyun ekranına sağ tıklayınca açılan menüden oyunu duraklatabilir, sesi ayarlayabilir, yeniden başlatabilir ve tam ekrana geçebilirsin.",
        "Ses seviyesi ve sessiz modu artık hatırlanıyor.",
        "Tevrasol tepsiye küçültülünce açık olan oyun kendiliğinden duraklıyor.",
        "Kütüphanede sıralama ve favoriler var; katalogda güncellenen oyunlar için güncelleme gösteriliyor.",
        "Oyun kayıtlarını Ayarlar'dan dışa aktarıp yedekleyebilir, başka bir bilgisayara taşıyabilirsin.",
        'Sitedeki "Masaüstünde oyna" butonu oyunu doğrudan Tevrasol\'da açıyor.',
        "Katalogda bir oyuna tıklayınca detaylarını görebilirsin.",
        "Tepsi menüsünden son oynadığın oyunları hemen başlatabilirsin.",
        {
          windows:
            "Tevrasol pencere boyutunu ve konumunu hatırlıyor, iki kez açılmıyor ve Windows ile başlarken tepside sessizce açılıyor.",
          other:
            "Tevrasol pencere boyutunu ve konumunu hatırlıyor, iki kez açılmıyor ve oturum açtığında tepside sessizce açılıyor.",
        },
        "Birçok hata düzeltmesi ve iyileştirme.",
      ],
    },
  },
];

/** Compares the first three numeric pieces; a piece that is not a number counts as 0. */
export function compareVersions(a: string, b: string): number {
  const pieces = (v: string) =>
    v.split(".").map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const pa = pieces(a);
  const pb = pieces(b);
  for (let i = 0; i < 3; i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function releaseNotesSince(lastSeen: string | null, current: string): ReleaseNotesEntry[] {
  return releaseNotes.filter(
    (entry) =>
      compareVersions(entry.version, current) <= 0 &&
      (lastSeen === null ? compareVersions(entry.version, current) === 0 : compareVersions(entry.version, lastSeen) > 0),
  );
}

/** The notes of an entry in a language, in the wording of the platform the program runs on. */
export function notesFor(entry: ReleaseNotesEntry, locale: string, windows: boolean): string[] {
  return (locale === "tr" ? entry.notes.tr : entry.notes.en).map((note) =>
    typeof note === "string" ? note : windows ? note.windows : note.other,
  );
}
