import { memo } from "react";
import { useDerived, type Store } from "../controller/store";
import type { DesktopSnapshot } from "../model/records";
import type { Issue } from "../model/setup_rules";
import type { SlotErrors } from "../controller/use_dashboard";
import { statusOf } from "./status";

interface StatusIndicatorProps {
  snapshot: DesktopSnapshot | null;
  errors: SlotErrors;
  issues: Issue[];
  /** When the last good snapshot arrived: the age of the last sync counts from it. */
  now: Store<number>;
}

export const StatusIndicator = memo(function StatusIndicator(props: StatusIndicatorProps) {
  const { snapshot, errors, issues, now } = props;
  const { tone, label, detail } = useDerived([now], () =>
    statusOf({ snapshot, errors, issues, now: now.get() }),
  );
  const showDetail = detail !== null && tone !== "ok";
  return (
    <div className="status" role="status" aria-live="polite">
      <span className={`dot dot-${tone}`} aria-hidden="true" />
      <span className="status-text">
        <span className="status-label" title={detail ?? label}>
          {label}
        </span>
        {showDetail && <span className="status-detail">{detail}</span>}
      </span>
    </div>
  );
});
