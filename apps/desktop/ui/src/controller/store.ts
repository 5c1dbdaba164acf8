import { replaceEqualDeep } from "@tanstack/react-query";
import { useCallback, useRef, useSyncExternalStore } from "react";

/**
 * A value kept outside React's state, such as the page's clock: a change re-renders only the
 * components that read it, not the whole dashboard.
 */
export interface Store<T> {
  get(): T;
  subscribe(listener: () => void): () => void;
}

export interface WritableStore<T> extends Store<T> {
  set(next: T | ((current: T) => T)): void;
}

const notify = (listener: () => void) => listener();

export function createStore<T>(initial: T): WritableStore<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const updated = typeof next === "function" ? (next as (current: T) => T)(value) : next;
      if (Object.is(updated, value)) return;
      value = updated;
      // No copy of the set: the clock notifies every second, and a listener removed meanwhile
      // is skipped, which is what it asked for.
      listeners.forEach(notify);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/**
 * What `derive` makes of the stores' values. The result keeps the previous object (and its
 * unchanged parts) when it is deep-equal, so the component re-renders only when it changed.
 */
export function useDerived<T>(stores: readonly Store<unknown>[], derive: () => T): T {
  const last = useRef<T | undefined>(undefined);
  const subscribe = useCallback(
    (listener: () => void) => {
      const stops = stores.map((store) => store.subscribe(listener));
      return () => stops.forEach((stop) => stop());
    },
    // The stores live as long as the page; their identities are the dependencies.
    stores,
  );
  const read = () => (last.current = replaceEqualDeep(last.current, derive()) as T);
  return useSyncExternalStore(subscribe, read);
}

/** The previous object for as long as each of its fields is the same. */
export function useSameFields<T extends object>(value: T): T {
  const last = useRef(value);
  const fields = Object.keys(value) as (keyof T)[];
  if (fields.some((field) => !Object.is(last.current[field], value[field]))) last.current = value;
  return last.current;
}
