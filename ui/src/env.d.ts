/// <reference types="vite/client" />
declare const __SITE_ORIGIN__: string;
declare const __ENGINE_FOLDER__: string;
