import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { blockContextMenu, installErrorLogging } from "./lib/platform";
import "./index.css";

function bootstrap(): void {
  blockContextMenu();
  installErrorLogging();
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}

bootstrap();
