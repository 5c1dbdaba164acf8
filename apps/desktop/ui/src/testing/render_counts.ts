import { createElement, memo, type ComponentType, type FunctionComponent } from "react";

/** How often each counted view drew itself since the last `resetRenders`. */
export const renders = new Map<string, number>();

export const resetRenders = () => renders.clear();

interface MemoComponent {
  type: FunctionComponent<object>;
  compare?: (previous: object, next: object) => boolean;
}

const isMemo = (component: unknown): component is MemoComponent =>
  typeof component === "object" &&
  component !== null &&
  (component as { $$typeof?: symbol }).$$typeof === Symbol.for("react.memo");

/**
 * The module with each named view counting its own draws. A memoised view stays memoised with
 * the same comparison, so a skipped render counts nothing.
 */
export function countRenders<M extends Record<string, unknown>>(module: M, names: (keyof M & string)[]): M {
  const counted: Record<string, unknown> = { ...module };
  for (const name of names) {
    const view = module[name];
    const draw = (isMemo(view) ? view.type : view) as ComponentType<object>;
    const counting = (props: object) => {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return createElement(draw, props);
    };
    counted[name] = isMemo(view) ? memo(counting, view.compare) : counting;
  }
  return counted as M;
}
