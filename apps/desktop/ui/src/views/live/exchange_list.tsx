import { memo } from "react";
import type { Store } from "../../controller/store";
import { linkTime, type Link } from "../../model/activity";
import { Age } from "../age";
import { caption, statusMark, statusText } from "./exchanges";

/** The recent exchanges, newest first, their ages counted from the page's clock. */
export const ExchangeList = memo(function ExchangeList({
  links,
  clock,
}: {
  links: readonly Link[];
  clock: Store<number>;
}) {
  return (
    <ul className="exchanges">
      {links.map((link) => (
        <ExchangeRow key={link.id} link={link} clock={clock} />
      ))}
    </ul>
  );
});

function ExchangeRow({ link, clock }: { link: Link; clock: Store<number> }) {
  const started = link.phase === "started";
  const status = statusText(link);
  const time = linkTime(link);
  return (
    <li className="activity-row">
      <details>
        <summary className="exchange">
          <span className="route">
            <span className="route-name">{link.actor.name}</span>
            <span
              className={started ? "route-line route-line-running" : "route-line"}
              aria-hidden="true"
            />
            <span className="route-name">{link.peer?.name}</span>
          </span>
          <span
            className={`status-mark status-mark-${link.phase}`}
            role="img"
            aria-label={status}
            title={status}
          >
            {statusMark(link)}
          </span>
          <time
            className="muted"
            dateTime={new Date(time).toISOString()}
            title={new Date(time).toLocaleString()}
          >
            <Age at={time} from={clock} />
          </time>
        </summary>
        <p className="exchange-caption">
          {caption(link)} <span className="muted">· {status}</span>
        </p>
        {link.error !== null && <p className="error-line">{link.error}</p>}
      </details>
    </li>
  );
}
