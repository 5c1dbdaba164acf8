// Serves the built page on 127.0.0.1 the way the desktop shell does: every file with its media
// type and the page's content-security policy header.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { resolve, sep } from "node:path";
import { mediaTypeOf } from "../tools/mime_types.mjs";

/** Starts the server on a free port; resolves to its origin and a function that stops it. */
export async function startPageServer({ root, policy }) {
  const rootDir = resolve(root);
  const server = createServer(async (request, response) => {
    const file = await fileFor(rootDir, request.url ?? "/");
    const mediaType = file && mediaTypeOf(file);
    if (!mediaType || (request.method !== "GET" && request.method !== "HEAD")) {
      response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" }).end("Not found\n");
      return;
    }
    const body = await readFile(file);
    response.writeHead(200, {
      "Content-Type": mediaType,
      "Content-Length": body.length,
      "Content-Security-Policy": policy,
      "Cache-Control": "no-store",
    });
    response.end(request.method === "HEAD" ? undefined : body);
  });
  return listenOnLoopback(server);
}

/** Starts a server on another loopback origin that counts the requests reaching it. */
export async function startCountingServer() {
  let hits = 0;
  const server = createServer((_request, response) => {
    hits += 1;
    response.writeHead(200, { "Access-Control-Allow-Origin": "*" }).end("reached\n");
  });
  const started = await listenOnLoopback(server);
  return { ...started, hits: () => hits };
}

async function fileFor(rootDir, url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, "http://page").pathname);
  } catch {
    return undefined;
  }
  const file = resolve(rootDir, `.${path === "/" ? "/index.html" : path}`);
  if (!file.startsWith(rootDir + sep)) return undefined;
  try {
    return (await stat(file)).isFile() ? file : undefined;
  } catch {
    return undefined;
  }
}

function listenOnLoopback(server) {
  return new Promise((resolveStarted, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolveStarted({
        origin: `http://127.0.0.1:${port}`,
        close: () =>
          new Promise((done) => {
            server.close(() => done());
            server.closeAllConnections();
          }),
      });
    });
  });
}
