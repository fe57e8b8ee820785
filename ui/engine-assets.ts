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

/**
 * The engine's two WebAssembly builds and the feature tests its loader runs to pick one, read
 * from the shipped loader: the build with WebAssembly extensions when every test passes, the
 * plain one otherwise. The page compiles the same file ahead of the first Play. The build
 * fails here, loudly, when a new engine version no longer has this shape.
 */
export interface EngineWasm {
  extended: string;
  vanilla: string;
  features: number[][];
}

export function engineWasm(loader: string = readFileSync(join(engineDir(), "ruffle.js"), "utf8")): EngineWasm {
  const features = [...loader.matchAll(/WebAssembly\.validate\(new Uint8Array\(\[([\d,]+)\]\)\)/g)].map((m) =>
    m[1].split(",").map(Number),
  );
  const names = new Map<string, string>();
  for (const m of loader.matchAll(/\b(\d+)\((\w),\w,(\w)\)\{\2\.exports=\3\.p\+"([\w.-]+\.wasm)"\}/g)) {
    names.set(m[1], m[4]);
  }
  const choice = /\?new URL\((\w)\((\d+)\),\1\.b\):new URL\(\1\((\d+)\),\1\.b\)/.exec(loader);
  const extended = choice ? names.get(choice[2]) : undefined;
  const vanilla = choice ? names.get(choice[3]) : undefined;
  if (features.length === 0 || !extended || !vanilla || extended === vanilla) {
    throw new Error("the SWF engine's loader no longer has the expected WebAssembly choice; update engine-assets.ts");
  }
  return { extended, vanilla, features };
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
