/** A failure text the panel shows, also written to the console, which forwards it to the client log. */
export function logged(text: string): string {
  console.error(text);
  return text;
}
