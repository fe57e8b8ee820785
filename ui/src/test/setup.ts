import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Busy machines (CI runners, parallel builds) render slowly; waits are for correctness, not speed.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  delete window.__TEVRASOL__;
  window.localStorage.clear();
});
