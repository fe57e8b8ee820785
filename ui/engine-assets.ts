// Copies the SWF engine's web build into the build output under one folder at the root, and
// serves the same files from the development server. The player points the engine at this
// folder; the loader fetches its core scripts and WebAssembly modules from beside itself.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

export const ENGINE_FOLDER = "ruffle";

const require = createRequire(import.meta.url);

function engineDir(): string {
  return dirname(require.resolve("@ruffle-rs/ruffle/package.json"));
}

function engineFiles(): string[] {
  return readdirSync(engineDir())
    .filter((name) => /\.(js|wasm|map)$/.test(name))
    .sort();
}

function contentType(name: string): string {
  if (name.endsWith(".wasm")) return "application/wasm";
  if (name.endsWith(".js")) return "text/javascript";
  return "application/json";
}

export function engineAssets(): Plugin {
  return {
    name: "tevrasol-engine-assets",
    configureServer(server) {
      const prefix = `/${ENGINE_FOLDER}/`;
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? "").split("?")[0];
        if (!url.startsWith(prefix)) return next();
        const name = url.slice(prefix.length);
        if (!engineFiles().includes(name)) return next();
        res.setHeader("Content-Type", contentType(name));
        res.end(readFileSync(join(engineDir(), name)));
      });
    },
    generateBundle() {
      for (const name of engineFiles()) {
        this.emitFile({
          type: "asset",
          fileName: `${ENGINE_FOLDER}/${name}`,
          source: readFileSync(join(engineDir(), name)),
        });
      }
    },
  };
}
