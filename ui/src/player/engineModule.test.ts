import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { afterEach, describe, expect, it, vi } from "vitest";
import { engineWasm } from "../../engine-assets";
import { compiledEngine, engineCompiled, engineWasmUrl, resetEngineForTests } from "./engine";

const require = createRequire(import.meta.url);
const loaderPath = require.resolve("@ruffle-rs/ruffle/ruffle.js");

afterEach(() => {
  resetEngineForTests();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the engine's WebAssembly builds", () => {
  it("are read from the shipped loader: both files exist and every feature test of the loader is kept", () => {
    const loader = readFileSync(loaderPath, "utf8");
    const wasm = engineWasm(loader);
    const dir = loaderPath.slice(0, loaderPath.lastIndexOf("/"));
    for (const name of [wasm.extended, wasm.vanilla]) expect(readFileSync(`${dir}/${name}`).subarray(0, 4)).toEqual(Buffer.from([0, 97, 115, 109]));
    expect(wasm.features).toHaveLength((loader.match(/WebAssembly\.validate\(/g) ?? []).length);
    expect(__ENGINE_WASM__).toEqual(wasm);
    expect(() => engineWasm("an engine of another shape")).toThrow(/engine-assets\.ts/);
  });

  it("the page picks the build the loader would: extended only when every feature test passes", () => {
    const validate = vi.spyOn(WebAssembly, "validate").mockReturnValue(true);
    expect(engineWasmUrl()).toMatch(new RegExp(`/ruffle/${__ENGINE_WASM__.extended}$`));
    validate.mockImplementation((bytes) => (bytes as Uint8Array).length !== __ENGINE_WASM__.features[2].length);
    expect(engineWasmUrl()).toMatch(new RegExp(`/ruffle/${__ENGINE_WASM__.vanilla}$`));
  });
});

describe("compiledEngine", () => {
  it("compiles each file once, and a failed fetch lets the next call try again", async () => {
    // The smallest valid module: the header alone.
    const empty = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(new Response(null, { status: 404 }))
      .mockImplementation(async () => new Response(empty, { headers: { "Content-Type": "application/wasm" } }));
    vi.stubGlobal("fetch", fetch);
    const url = "app://localhost/ruffle/x.wasm";
    await expect(compiledEngine(url)).rejects.toThrow("404");
    expect(engineCompiled(url)).toBe(false);
    const module = await compiledEngine(url);
    expect(module).toBeInstanceOf(WebAssembly.Module);
    expect(await compiledEngine(url)).toBe(module);
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});
