// The engine's compiled WebAssembly module. The page keeps it: compiled once, as soon as the
// page is shown after start-up (or when a start becomes likely, or at the first Play), and
// instantiated in each game's frame, so no Play compiles the engine again.
import { ENGINE_BASE } from "@/lib/site";
import { markOnce } from "@/lib/splash";

/** The folder of the engine's files, with its closing slash. */
export const ENGINE_PATH = ENGINE_BASE.endsWith("/") ? ENGINE_BASE : `${ENGINE_BASE}/`;

/** The address of the engine's file `name` ("" for its folder). */
export function engineUrl(name: string): string {
  return new URL(`${ENGINE_PATH}${name}`, window.location.href).href;
}

/**
 * The WebAssembly build the engine's loader picks here: the one with extensions when every
 * feature test of the loader passes (both read from the shipped loader at build time).
 */
export function engineWasmUrl(): string {
  const extended = __ENGINE_WASM__.features.every((bytes) => WebAssembly.validate(new Uint8Array(bytes)));
  return engineUrl(extended ? __ENGINE_WASM__.extended : __ENGINE_WASM__.vanilla);
}

const compiled = new Map<string, Promise<WebAssembly.Module>>();

async function compile(url: string): Promise<WebAssembly.Module> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`the SWF engine cannot be fetched (${response.status})`);
  if (typeof WebAssembly.compileStreaming === "function") return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

/** The engine's compiled module for `url`, compiled once per run of the page; a failure lets the next call try again. */
export function compiledEngine(url: string = engineWasmUrl()): Promise<WebAssembly.Module> {
  let module = compiled.get(url);
  if (!module) {
    markOnce("tevrasol:engine-compile-start");
    module = compile(url);
    compiled.set(url, module);
    module.then(() => markOnce("tevrasol:engine-compiled"), () => {});
    module.catch(() => compiled.delete(url));
  }
  return module;
}

/** Whether the engine's module for `url` has been compiled or is being compiled. */
export function engineCompiled(url: string = engineWasmUrl()): boolean {
  return compiled.has(url);
}

/** For tests: forget the compiled modules. */
export function forgetCompiledEngines(): void {
  compiled.clear();
}
