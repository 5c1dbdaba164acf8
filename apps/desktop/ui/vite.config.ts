import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  build: {
    // The content-security policy allows no data: fonts or scripts: every asset stays a file.
    assetsInlineLimit: 0,
    // WebKit preloads modules itself; the polyfill would fetch, which the policy refuses.
    modulePreload: { polyfill: false },
  },
  // Development builds of the shell load the page from here instead of the embedded files.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "happy-dom",
    // The team-management chunk pulls in the widgets' packages: its first import takes
    // seconds on a loaded machine.
    testTimeout: 30_000,
  },
});
