import { memo } from "react";
import type { Dismissals } from "../../controller/dismissals";
import { useDerived, type Store } from "../../controller/store";
import { liveLinks, type Links } from "../../model/activity";
import type { ActivityEvent, PingView } from "../../model/records";
import { ActivityGraph } from "./activity_graph";
import { ExchangeList } from "./exchange_list";
import { FailedMessages } from "./failed_messages";

interface LiveProps {
  /** The snapshot's recent activity. */
  activity: ActivityEvent[];
  failedPings: PingView[];
  pushed: Store<Links>;
  clock: Store<number>;
  now: Store<number>;
  dismissals: Dismissals;
  activityError: string | null;
}

/** What the workspace's agents are doing now: failed messages first, then recent exchanges. */
export const LiveTab = memo(function LiveTab(props: LiveProps) {
  const { activity, failedPings, pushed, clock, now, dismissals, activityError } = props;
  // Recomputed each tick so links age out, but drawn again only when the list changed.
  const links = useDerived([clock, pushed], () => liveLinks(activity, pushed.get(), clock.get()));
  return (
    <>
      <FailedMessages pings={failedPings} dismissals={dismissals} now={now} />
      <section className="section">
        <h2>Past 15 min</h2>
        {links.length === 0 ? (
          <p className="muted">No recent activity.</p>
        ) : (
          <>
            <ActivityGraph links={links} />
            <ExchangeList links={links} clock={clock} />
          </>
        )}
        {activityError !== null && <p className="error-line">{activityError}</p>}
      </section>
    </>
  );
});
