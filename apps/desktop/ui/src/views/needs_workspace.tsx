import type { ReactNode } from "react";
import type { DesktopSnapshot } from "../model/records";

/** The Live and Agents tabs show their content only for a signed-in user's current workspace. */
export function NeedsWorkspace({
  snapshot,
  children,
}: {
  snapshot: DesktopSnapshot | null;
  children?: ReactNode;
}) {
  if (!snapshot?.account.user || !snapshot.workspace.current) {
    return <p className="muted">Sign in and choose a workspace first.</p>;
  }
  return children;
}
