import { useCallback, useEffect, useState } from "react";
import type { Commands } from "../bridge";
import { errorText } from "../error_text";
import type { DeviceLogin, DeviceLoginState } from "../model/records";
import type { ErrorSlot } from "./use_dashboard";

/** What the device sign-in needs of the page's controller. */
export interface SignInHost {
  commands: Commands;
  run(slot: ErrorSlot, key: string, action: () => Promise<unknown>): Promise<boolean>;
  refresh(): Promise<void>;
  setError(slot: ErrorSlot, text: string | null): void;
}

export interface SignIn {
  /** The device login being confirmed in the browser, or null. */
  login: DeviceLogin | null;
  /** Starts a sign-in and opens the browser on its code. */
  startSignIn(): Promise<boolean>;
  /** Gives up the login on both sides. */
  cancelSignIn(): Promise<boolean>;
  /** Forgets the login on the page only. */
  dropLogin(): void;
}

const slowdownMs = 5000;

/** The device sign-in: the login held while the user confirms it, and its poll timer. */
export function useSignIn({ commands, run, refresh, setError }: SignInHost): SignIn {
  const [login, setLogin] = useState<DeviceLogin | null>(null);

  const startSignIn = useCallback(
    () =>
      run("account", "sign-in", async () => {
        const started = await commands.signInStart();
        setLogin(started);
        await commands.openUrl(started.verificationUriComplete);
      }),
    [commands, run],
  );

  const cancelSignIn = useCallback(
    () =>
      run("account", "sign-in-cancel", async () => {
        await commands.signInCancel();
        setLogin(null);
      }),
    [commands, run],
  );

  const dropLogin = useCallback(() => setLogin(null), []);

  // One poll loop per login: a replaced or dropped login stops it and its late answers count
  // for nothing.
  useEffect(() => {
    if (login === null) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let interval = Math.max(1, login.interval) * 1000;

    const schedule = () => {
      const left = Math.max(0, login.expiresAt - Date.now());
      timer = setTimeout(() => void poll(), Math.min(interval, left));
    };
    const finish = (state: DeviceLoginState) => {
      setLogin(null);
      if (state === "complete") {
        setError("account", null);
        void refresh();
      } else if (state === "denied") {
        setError("account", "Sign-in was denied in the browser.");
      } else {
        setError("account", "The sign-in code expired. Start again.");
      }
    };
    const poll = async () => {
      let state: DeviceLoginState;
      try {
        state = await commands.signInPoll();
      } catch (error) {
        if (stopped) return;
        setError("account", errorText(error));
        if (isRetryable(error) && Date.now() < login.expiresAt) return schedule();
        setLogin(null);
        void refresh();
        return;
      }
      if (stopped) return;
      if (state === "slowdown") interval += slowdownMs;
      if (state === "pending" || state === "slowdown") return schedule();
      finish(state);
    };

    schedule();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [commands, login, refresh, setError]);

  return { login, startSignIn, cancelSignIn, dropLogin };
}

function isRetryable(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { retryable?: unknown }).retryable === true;
}
