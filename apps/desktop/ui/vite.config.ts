import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The development window's policy allows scripts from this server and no inline ones: the
// fast-refresh preamble that the React plugin writes into the page goes out as a module.
const inlinePreamble = `<script type="module">${react.preambleCode.replace("__BASE__", "/")}</script>`;
const preambleModule = `<script type="module" src="/@id/@vitejs/plugin-react/preamble"></script>`;
const preambleAsModule: Plugin = {
  name: "tessarin:preamble-as-module",
  apply: "serve",
  transformIndexHtml: {
    order: "post",
    handler: (html) => html.replace(inlinePreamble, preambleModule),
  },
};

export default defineConfig({
  plugins: [react(), preambleAsModule],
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
