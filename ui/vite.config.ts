/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { ENGINE_FOLDER, engineAssets, engineWasm } from "./engine-assets";

// The product web site (catalogue service, opener scope, game pages). scripts/build.sh passes
// the same TEVRASOL_SITE_ORIGIN as the native build; the default is the development catalogue
// server of tools/dev-catalog.
const siteOrigin = (process.env.TEVRASOL_SITE_ORIGIN || "http://127.0.0.1:47801").replace(/\/+$/, "");

export default defineConfig({
  plugins: [react(), tailwindcss(), engineAssets()],
  define: {
    __SITE_ORIGIN__: JSON.stringify(siteOrigin),
    __ENGINE_FOLDER__: JSON.stringify(`/${ENGINE_FOLDER}/`),
    __ENGINE_WASM__: JSON.stringify(engineWasm()),
  },
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    testTimeout: 30_000,
  },
});
