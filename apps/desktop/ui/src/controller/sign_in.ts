import { useCallback, useEffect, useMemo, useState } from "react";
import type { Commands } from "../bridge";
import { errorText } from "../error_text";
import type { DeviceLogin, DeviceLoginState } from "../model/records";
import type { ErrorSlot } from "./use_dashboard";

/** The device sign-in in progress, shared by the Account section and the setup wizard. */
export interface SignIn {
  /** The login the page holds while the user confirms the code; null when none. */
  login: DeviceLogin | null;
  /** Starts a sign-in and opens its confirmation page in the browser. */
  start(): Promise<boolean>;
  /** Opens the plain verification page again, outside the action runner. */
  openPage(): Promise<void>;
  cancel(): Promise<boolean>;
  /** Forgets the login on the page only; the native side is not told. */
  drop(): void;
}

interface Controller {
  commands: Commands;
  run(slot: ErrorSlot, key: string, action: () => Promise<unknown>): Promise<boolean>;
  refresh(): Promise<void>;
  setError(slot: ErrorSlot, text: string | null): void;
}

const slowDownMs = 5000;
const deniedText = "Sign-in was denied in the browser.";
const expiredText = "The sign-in code expired. Start again.";

const retryable = (error: unknown) =>
  typeof error === "object" && error !== null && (error as { retryable?: unknown }).retryable === true;

/**
 * Holds the page's login and polls it at the server's interval while it is held. The native side
 * never paces polls, so the page must: it waits the interval (longer after "slowdown") and never
 * past the code's expiry.
 */
export function useSignIn({ commands, run, refresh, setError }: Controller): SignIn {
  const [login, setLogin] = useState<DeviceLogin | null>(null);

  useEffect(() => {
    if (login === null) return;
    let interval = Math.max(1, login.interval) * 1000;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Set once this login is replaced or dropped: a late answer for it is then ignored.
    let gone = false;

    const schedule = () => {
      timer = setTimeout(() => void poll(), Math.min(interval, Math.max(0, login.expiresAt - Date.now())));
    };
    const answered = (state: DeviceLoginState) => {
      if (state === "pending") return schedule();
      if (state === "slowdown") {
        interval += slowDownMs;
        return schedule();
      }
      setLogin(null);
      if (state === "complete") {
        setError("account", null);
        void refresh();
      } else {
        setError("account", state === "denied" ? deniedText : expiredText);
      }
    };
    const rejected = (error: unknown) => {
      setError("account", errorText(error));
      if (retryable(error) && Date.now() < login.expiresAt) return schedule();
      setLogin(null);
      void refresh();
    };
    const poll = async () => {
      let state: DeviceLoginState;
      try {
        state = await commands.signInPoll();
      } catch (error) {
        if (!gone) rejected(error);
        return;
      }
      if (!gone) answered(state);
    };

    schedule();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [login, commands, refresh, setError]);

  const start = useCallback(
    () =>
      run("account", "sign-in", async () => {
        const started = await commands.signInStart();
        setLogin(started);
        await commands.openUrl(started.verificationUriComplete);
      }),
    [commands, run],
  );

  const openPage = useCallback(async () => {
    if (login === null) return;
    try {
      await commands.openUrl(login.verificationUri);
    } catch (error) {
      setError("account", errorText(error));
    }
  }, [commands, login, setError]);

  const cancel = useCallback(
    () =>
      run("account", "sign-in-cancel", async () => {
        await commands.signInCancel();
        setLogin(null);
      }),
    [commands, run],
  );

  const drop = useCallback(() => setLogin(null), []);

  return useMemo(
    () => ({ login, start, openPage, cancel, drop }),
    [login, start, openPage, cancel, drop],
  );
}
