import type { Status } from "./status";

export function StatusIndicator({ status }: { status: Status }) {
  const { tone, label, detail } = status;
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
}
