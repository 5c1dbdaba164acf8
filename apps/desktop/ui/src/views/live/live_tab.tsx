import type { Dashboard } from "../../controller/use_dashboard";
import { ActivityGraph } from "./activity_graph";
import { ExchangeList } from "./exchange_list";
import { FailedMessages } from "./failed_messages";

/** What the workspace's agents are doing now: failed messages first, then recent exchanges. */
export function LiveTab({ dashboard }: { dashboard: Dashboard }) {
  const { snapshot, links, clock, now, dismissals, activityError } = dashboard;
  return (
    <>
      <FailedMessages pings={snapshot?.failedPings ?? []} dismissals={dismissals} now={now} />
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
}
