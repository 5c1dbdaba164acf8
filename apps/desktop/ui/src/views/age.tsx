import type { Store } from "../controller/store";
import { useDerived } from "../controller/store";
import { relativeTime } from "../text";

/** How long before the store's time `at` was ("5s ago"); only this text follows the time. */
export function Age({ at, from }: { at: number; from: Store<number> }) {
  return useDerived([from], () => relativeTime(from.get() - at));
}
