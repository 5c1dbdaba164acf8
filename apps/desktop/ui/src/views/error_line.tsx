/** A failure or problem in the alert colour; nothing when there is none. */
export function ErrorLine({ text }: { text: string | null | undefined }) {
  return text ? <p className="error-line">{text}</p> : null;
}
