// The SWF engine. Each game runs it in a realm of its own (`engineRealm`): a frame that is
// thrown away, with the engine's instance and memory, when the game is left. What the page
// keeps is the engine's compiled WebAssembly module (`engineModule`), instantiated in each
// game's frame; the warm-up (`engineWarmUp`) compiles it as soon as the page is shown and runs
// a small movie once, so the first Play does not run the engine cold.
import { forgetCompiledEngines } from "./engineModule";
import { openRealm, type EngineRealm } from "./engineRealm";
import { gameLeft, gameOpened, resetWarmUpForTests } from "./engineWarmUp";

export { compiledEngine, engineCompiled, engineWasmUrl } from "./engineModule";
export {
  ENGINE_CONFIG,
  watchEnginePanic,
  type EngineApi,
  type EngineGlobal,
  type EnginePlayer,
  type EngineRealm,
  type EngineWindow,
} from "./engineRealm";
export {
  expectEngineStart,
  scheduleEngineWarmUp,
  WARM_UP_DELAY_MS,
  WARM_UP_RUN_MS,
  warmUpEngine,
} from "./engineWarmUp";

/**
 * Opens a game's realm of the engine in a new frame inside `host` (see `openRealm`), for the
 * game that will be loaded as `swfFileName`. While it is open no warm-up movie runs.
 */
export async function openEngineRealm(host: HTMLElement, swfFileName?: string): Promise<EngineRealm> {
  gameOpened();
  // The realm's dispose runs once, so each game is counted out once.
  return openRealm(host, gameLeft, swfFileName);
}

/** For tests: forget the compiled modules. */
export function resetEngineForTests(): void {
  forgetCompiledEngines();
  resetWarmUpForTests();
}
