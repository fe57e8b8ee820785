/// <reference types="vite/client" />
declare const __SITE_ORIGIN__: string;
declare const __ENGINE_FOLDER__: string;
declare const __ENGINE_WASM__: { extended: string; vanilla: string; features: number[][] };
