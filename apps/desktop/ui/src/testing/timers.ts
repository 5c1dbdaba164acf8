import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

/** Fake timers for every test of the calling file (the clock set to `now` when given). */
export function fakeTimersPerTest(now?: number) {
  beforeEach(() => {
    vi.useFakeTimers();
    if (now !== undefined) vi.setSystemTime(now);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}

/** Lets timers due within `ms` fire and every answer they started settle. */
export const elapse = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
