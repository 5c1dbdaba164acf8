// The media type of each kind of file the page ships, shared by the embedding generator and
// the browser check's server so both serve a file the same way.
const mediaTypes = new Map([
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript; charset=utf-8"],
  [".css", "text/css; charset=utf-8"],
  [".json", "application/json"],
  [".svg", "image/svg+xml"],
  [".png", "image/png"],
  [".ico", "image/x-icon"],
  [".webp", "image/webp"],
  [".woff2", "font/woff2"],
  [".woff", "font/woff"],
  [".txt", "text/plain; charset=utf-8"],
]);

/** The media type for a file name, or undefined when the page has no such kind of file. */
export function mediaTypeOf(fileName) {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? undefined : mediaTypes.get(fileName.slice(dot).toLowerCase());
}
