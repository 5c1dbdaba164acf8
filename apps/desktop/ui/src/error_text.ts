/**
 * The text the page shows for a failure: a string is itself, an object with a string `message`
 * gives that message, anything else its JSON text (or its plain string form without one).
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise unserialisable: fall through to the plain string form.
  }
  return String(error);
}
