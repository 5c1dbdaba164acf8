import { replaceEqualDeep } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { Commands } from "../bridge";
import { errorText } from "../error_text";
import { foldEvent, prune, type Links } from "../model/activity";
import type { DesktopSnapshot, IntegrationRequest, UninstallReport } from "../model/records";
import { issues, setupNeeded, type Issue } from "../model/setup_rules";
import { useDismissals, type Dismissals } from "./dismissals";
import { mergeSnapshot, nextWizard, type WizardState } from "./merge";
import { useSignIn, type SignIn } from "./sign_in";
import { createStore, useSameFields, type Store } from "./store";

export type ErrorSlot = "status" | "account" | "workspace" | "setup" | "cli";
export type SlotErrors = Partial<Record<ErrorSlot, string>>;

/** How often the page asks for a snapshot, and how often its own clock ticks. */
export interface Timings {
  pollMs: number;
  clockMs: number;
}

export const defaultTimings: Timings = { pollMs: 3000, clockMs: 1000 };

export interface Dashboard {
  /** The last snapshot after the merge rule; null until the first good one. */
  snapshot: DesktopSnapshot | null;
  issues: Issue[];
  wizard: WizardState;
  setWizard(wizard: WizardState): void;
  agentCursor: string | null;
  setAgentCursor(cursor: string | null): void;
  errors: SlotErrors;
  /** The key of the action that runs, or null. */
  busy: string | null;
  integrationForm: IntegrationRequest;
  setIntegrationForm: Dispatch<SetStateAction<IntegrationRequest>>;
  /** When the last good snapshot arrived (epoch milliseconds); read by what shows its ages. */
  now: Store<number>;
  /** The page's own clock, ticking every second; read only by what shows the Live tab's ages. */
  clock: Store<number>;
  /** The exchanges pushed by the "activity" event, pruned as they arrive. */
  pushed: Store<Links>;
  /** Why the pushed activity could not start, or null. */
  activityError: string | null;
  /** The failed pings dismissed on this device for the current user and workspace. */
  dismissals: Dismissals;
  /**
   * Runs one user action; refuses (false) while another runs or the clean uninstall runs. Its
   * failure text lands in `slot`; on success the snapshot is refreshed.
   */
  run(slot: ErrorSlot, key: string, action: () => Promise<unknown>): Promise<boolean>;
  signIn: SignIn;
  /** The result of a finished clean uninstall; the page then shows nothing else. */
  uninstallReport: UninstallReport | null;
  /**
   * The clean uninstall, outside the runner: refreshes and actions stop while it runs and after it
   * worked; a second call while it runs does nothing.
   */
  uninstall(): Promise<void>;
}

const initialForm: IntegrationRequest = {
  integrations: { installMcp: true, installSkills: true },
  policy: { readOnly: true, networkAccess: false },
};

/** The page's one state controller: it polls the snapshot and runs the user's actions. */
export function useDashboard(commands: Commands, timings: Timings = defaultTimings): Dashboard {
  const [snapshot, setSnapshot] = useState<DesktopSnapshot | null>(null);
  const [wizard, setWizard] = useState<WizardState>("auto");
  const [agentCursor, setCursorState] = useState<string | null>(null);
  const [errors, setErrors] = useState<SlotErrors>({});
  const [busy, setBusy] = useState<string | null>(null);
  const [integrationForm, setIntegrationForm] = useState(initialForm);
  // Kept outside the state, so their changes re-render only the components that read them.
  const [now] = useState(() => createStore(Date.now()));
  const [clock] = useState(() => createStore(Date.now()));
  const [pushed] = useState(() => createStore<Links>(new Map()));
  const [activityError, setActivityError] = useState<string | null>(null);
  const [uninstallReport, setUninstallReport] = useState<UninstallReport | null>(null);

  // Flags read by callbacks across renders; refs so a callback never sees a stale value.
  const cursor = useRef<string | null>(null);
  const selectedSeen = useRef<string | null>(null);
  const refreshing = useRef(false);
  const acting = useRef(false);
  const policyCopied = useRef(false);
  const uninstalling = useRef(false);
  const lastAnswer = useRef<DesktopSnapshot | null>(null);
  const setupWanted = useRef(false);

  const setAgentCursor = useCallback((next: string | null) => {
    cursor.current = next;
    setCursorState(next);
  }, []);

  const setError = useCallback((slot: ErrorSlot, text: string | null) => {
    setErrors((current) => {
      if (text === null) {
        if (!(slot in current)) return current;
        const { [slot]: _cleared, ...rest } = current;
        return rest;
      }
      return { ...current, [slot]: text };
    });
  }, []);

  const accept = useCallback(
    (next: DesktopSnapshot) => {
      // The bridge hands back the last answer itself when its text did not change: nothing of
      // it needs reading again, only the wizard rule (the user may have moved the wizard) and
      // the time of the sync.
      if (next !== lastAnswer.current) {
        lastAnswer.current = next;
        setupWanted.current = setupNeeded(next);
        const selected = next.workspace.selectedId;
        if (selectedSeen.current !== null && selectedSeen.current !== selected) setAgentCursor(null);
        selectedSeen.current = selected;
        // A changed snapshot keeps its unchanged parts, so only the views whose part changed
        // render again.
        setSnapshot((previous) => replaceEqualDeep(previous, mergeSnapshot(previous, next)));
      }
      setWizard((current) => nextWizard(current, setupWanted.current));
      now.set(Date.now());
      if (!policyCopied.current) {
        policyCopied.current = true;
        const { readOnly, networkAccess } = next.policy;
        setIntegrationForm((form) => ({ ...form, policy: { readOnly, networkAccess } }));
      }
    },
    [now, setAgentCursor],
  );

  const refresh = useCallback(
    async (requested: string | null = cursor.current) => {
      if (uninstalling.current || refreshing.current) return;
      refreshing.current = true;
      try {
        accept(await commands.snapshot(requested));
        setError("status", null);
      } catch (error) {
        setError("status", `Status refresh failed: ${errorText(error)}`);
      } finally {
        refreshing.current = false;
      }
    },
    [accept, commands, setError],
  );

  const run = useCallback(
    async (slot: ErrorSlot, key: string, action: () => Promise<unknown>) => {
      // The clean uninstall runs outside the runner, but nothing else may run beside it.
      if (acting.current || uninstalling.current) return false;
      acting.current = true;
      setBusy(key);
      setError(slot, null);
      try {
        await action();
        if (slot === "account" || slot === "workspace") {
          // Another account or workspace means another list of agents: start from its first page.
          setAgentCursor(null);
          await refresh(null);
        } else {
          await refresh();
        }
        return true;
      } catch (error) {
        setError(slot, errorText(error));
        return false;
      } finally {
        acting.current = false;
        // An uninstall started meanwhile keeps its own mark.
        setBusy((current) => (current === key ? null : current));
      }
    },
    [refresh, setAgentCursor, setError],
  );

  const signIn = useSignIn({ commands, run, refresh, setError });
  const { drop: dropLogin } = signIn;

  const uninstall = useCallback(async () => {
    if (uninstalling.current) return;
    uninstalling.current = true;
    dropLogin();
    setBusy("uninstall");
    setError("setup", null);
    try {
      setUninstallReport(await commands.uninstall());
    } catch (error) {
      uninstalling.current = false;
      setError("setup", `Clean uninstall failed: ${errorText(error)}`);
    } finally {
      setBusy(null);
    }
  }, [commands, dropLogin, setError]);

  // Rebuilt with each cursor, so a new cursor is fetched at once.
  useEffect(() => {
    const first = setTimeout(() => void refresh(), 0);
    const every = setInterval(() => void refresh(), timings.pollMs);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [agentCursor, refresh, timings.pollMs]);

  useEffect(() => {
    const tick = setInterval(() => clock.set(Date.now()), timings.clockMs);
    return () => clearInterval(tick);
  }, [clock, timings.clockMs]);

  useEffect(() => {
    let stop: (() => void) | undefined;
    let unmounted = false;
    commands
      .subscribeActivity((event) =>
        pushed.set((links) => {
          const folded = prune(foldEvent(links, event), Date.now());
          return new Map(folded.map((link) => [link.id, link]));
        }),
      )
      .then(
        (unlisten) => (unmounted ? unlisten() : (stop = unlisten)),
        (error: unknown) => {
          console.error("Live activity subscription failed", error);
          setActivityError(`Live activity could not start: ${errorText(error)}`);
        },
      );
    return () => {
      unmounted = true;
      stop?.();
    };
  }, [commands, pushed]);

  const found = useMemo(() => (snapshot ? issues(snapshot) : []), [snapshot]);
  const dismissals = useDismissals(
    snapshot?.account.user?.id ?? null,
    snapshot?.workspace.selectedId ?? null,
  );

  // One object per change of state, so views given the whole dashboard skip renders without one.
  return useSameFields({
    snapshot,
    issues: found,
    wizard,
    setWizard,
    agentCursor,
    setAgentCursor,
    errors,
    busy,
    integrationForm,
    setIntegrationForm,
    now,
    clock,
    pushed,
    activityError,
    dismissals,
    run,
    signIn,
    uninstallReport,
    uninstall,
  });
}
