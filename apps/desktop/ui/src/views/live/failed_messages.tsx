import { memo } from "react";
import type { Dismissals } from "../../controller/dismissals";
import type { Store } from "../../controller/store";
import type { PingView } from "../../model/records";
import { Age } from "../age";

/**
 * The pings that failed or may not have arrived, less those dismissed on this device. Their
 * ages count from the last good snapshot, which is when the list was last known to be true.
 */
export const FailedMessages = memo(function FailedMessages({
  pings,
  dismissals,
  now,
}: {
  pings: PingView[];
  dismissals: Dismissals;
  now: Store<number>;
}) {
  const shown = pings.filter((ping) => !dismissals.ids.has(ping.id));
  if (shown.length === 0) return null;
  const need = shown.length === 1 ? "message needs" : "messages need";
  return (
    <section className="section">
      <details className="box failed-messages">
        <summary>
          {shown.length} {need} attention
        </summary>
        <ul className="failed-list">
          {shown.map((ping) => (
            <FailedPing
              key={ping.id}
              ping={ping}
              now={now}
              onDismiss={() => dismissals.dismiss(ping.id)}
            />
          ))}
        </ul>
        {dismissals.saveFailed && (
          <p className="error-line" role="alert">
            Couldn’t save the dismissal on this device. Try again.
          </p>
        )}
      </details>
    </section>
  );
});

function FailedPing({
  ping,
  now,
  onDismiss,
}: {
  ping: PingView;
  now: Store<number>;
  onDismiss(): void;
}) {
  return (
    <li className="failed-ping">
      <details>
        <summary>
          <span className="failed-route">
            {ping.senderName} → {ping.recipientName}
          </span>{" "}
          <span className="muted">
            <Age at={ping.createdAt} from={now} />
          </span>
        </summary>
        {ping.status === "unknown" && (
          <p className="muted">
            Delivery is unconfirmed. This message may have been received and will not be sent again
            automatically.
          </p>
        )}
        <p className="failed-text">{ping.message}</p>
        {ping.error !== null && (
          <details className="technical">
            <summary>Technical details</summary>
            <pre className="mono">{ping.error}</pre>
          </details>
        )}
      </details>
      <button
        type="button"
        className="link"
        title="Dismiss on this device"
        aria-label={`Dismiss message from ${ping.senderName} to ${ping.recipientName}`}
        onClick={onDismiss}
      >
        Dismiss
      </button>
    </li>
  );
}
