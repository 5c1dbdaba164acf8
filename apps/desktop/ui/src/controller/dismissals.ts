import { useCallback, useMemo, useState } from "react";

const keyPrefix = "tessarin:dismissed-messages:";
const maxDismissed = 200;
const webStorage = () => window.localStorage;

/** The failed pings that the user dismissed on this device, for one user and workspace. */
export interface Dismissals {
  ids: ReadonlySet<string>;
  /** The last dismissal could not be saved, so nothing changed. */
  saveFailed: boolean;
  dismiss(pingId: string): void;
}

export function dismissalKey(userId: string, workspaceId: string): string {
  return `${keyPrefix}${userId}:${workspaceId}`;
}

/** The saved list; anything unreadable or not a JSON array of strings counts as empty. */
export function readDismissed(storage: () => Storage, key: string): string[] {
  try {
    const saved: unknown = JSON.parse(storage().getItem(key) ?? "[]");
    return Array.isArray(saved) && saved.every((id) => typeof id === "string") ? saved : [];
  } catch {
    return [];
  }
}

/** The list with `pingId` appended, keeping only the last 200. */
export function withDismissed(ids: readonly string[], pingId: string): string[] {
  return [...ids, pingId].slice(-maxDismissed);
}

interface Loaded {
  key: string | null;
  ids: string[];
  saveFailed: boolean;
}

const load = (storage: () => Storage, key: string | null): Loaded => ({
  key,
  ids: key === null ? [] : readDismissed(storage, key),
  saveFailed: false,
});

/**
 * The dismissals of the signed-in user's selected workspace, read once each time that pair
 * changes and saved in the web view's local storage on every dismissal.
 */
export function useDismissals(
  userId: string | null,
  workspaceId: string | null,
  storage: () => Storage = webStorage,
): Dismissals {
  const key = userId !== null && workspaceId !== null ? dismissalKey(userId, workspaceId) : null;
  const [loaded, setLoaded] = useState(() => load(storage, key));
  // Another user or workspace: read its list during this render, so no other list ever shows.
  const current = loaded.key === key ? loaded : load(storage, key);
  if (current !== loaded) setLoaded(current);

  const dismiss = useCallback(
    (pingId: string) => {
      if (current.key === null) return;
      const next = withDismissed(current.ids, pingId);
      try {
        storage().setItem(current.key, JSON.stringify(next));
        setLoaded({ key: current.key, ids: next, saveFailed: false });
      } catch {
        setLoaded({ ...current, saveFailed: true });
      }
    },
    [current, storage],
  );

  const ids = useMemo(() => new Set(current.ids), [current.ids]);
  return useMemo(
    () => ({ ids, saveFailed: current.saveFailed, dismiss }),
    [ids, current.saveFailed, dismiss],
  );
}
