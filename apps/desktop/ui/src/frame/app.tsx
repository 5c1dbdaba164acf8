import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Commands } from "../bridge";
import { useDerived } from "../controller/store";
import { defaultTimings, useDashboard, type Dashboard, type Timings } from "../controller/use_dashboard";
import { liveLinks } from "../model/activity";
import type { ActivityEvent } from "../model/records";
import { AgentsTab } from "../views/agents/agents_tab";
import { LiveTab } from "../views/live/live_tab";
import { NeedsWorkspace } from "../views/needs_workspace";
import { SetupTab } from "../views/setup/setup_tab";
import { UninstallReportView } from "../views/setup/uninstall_report";
import { Wizard } from "../views/setup/wizard";
import { WorkspaceTab } from "../views/workspace/workspace_tab";
import { Footer } from "./footer";
import { Header } from "./header";
import { StatusIndicator } from "./status_indicator";
import { panelId, tabId, type TabId } from "./tabs";
import { UpdateBanner } from "./update_banner";

const noEvents: readonly ActivityEvent[] = [];

export function App({ commands, timings = defaultTimings }: { commands: Commands; timings?: Timings }) {
  const dashboard = useDashboard(commands, timings);
  const [tab, setTab] = useState<TabId>("live");
  const { snapshot, errors, issues, now, clock, pushed, run } = dashboard;
  const wizardShown = snapshot !== null && dashboard.wizard === "open";
  // Checked each tick, since exchanges age out; the header renders again only when it flips.
  const live = useDerived([clock, pushed], () =>
    liveLinks(snapshot?.activity ?? noEvents, pushed.get(), clock.get()).some(
      (link) => link.phase === "started",
    ),
  );
  const status = useMemo(
    () => <StatusIndicator snapshot={snapshot} errors={errors} issues={issues} now={now} />,
    [snapshot, errors, issues, now],
  );
  const applyUpdate = useCallback(
    () => void run("status", "update-apply", () => commands.applyUpdate()),
    [run, commands],
  );

  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    main.current?.scrollTo?.(0, 0);
  }, [tab, wizardShown]);

  if (dashboard.uninstallReport) {
    return (
      <div className="card">
        <main className="main">
          <UninstallReportView report={dashboard.uninstallReport} commands={commands} />
        </main>
      </div>
    );
  }

  return (
    <div className="card">
      <main className="main" ref={main}>
        {!wizardShown && (
          <Header
            selected={tab}
            onSelect={setTab}
            live={live}
            issueCount={issues.length}
            status={status}
          />
        )}
        <UpdateBanner
          version={snapshot?.update.ready}
          applying={dashboard.busy === "update-apply"}
          onApply={applyUpdate}
        />
        {wizardShown ? (
          <>
            <ErrorLines dashboard={dashboard} />
            <Wizard snapshot={snapshot} dashboard={dashboard} commands={commands} />
          </>
        ) : (
          <div className="panel" role="tabpanel" key={tab} id={panelId(tab)} aria-labelledby={tabId(tab)}>
            <TabContent tab={tab} dashboard={dashboard} commands={commands} />
          </div>
        )}
      </main>
      <Footer version={snapshot?.appVersion} />
    </div>
  );
}

function TabContent({ tab, dashboard, commands }: { tab: TabId; dashboard: Dashboard; commands: Commands }) {
  switch (tab) {
    case "live":
      return (
        <NeedsWorkspace snapshot={dashboard.snapshot}>
          <LiveTab
            activity={dashboard.snapshot?.activity ?? []}
            failedPings={dashboard.snapshot?.failedPings ?? []}
            pushed={dashboard.pushed}
            clock={dashboard.clock}
            now={dashboard.now}
            dismissals={dashboard.dismissals}
            activityError={dashboard.activityError}
          />
        </NeedsWorkspace>
      );
    case "agents":
      return (
        <NeedsWorkspace snapshot={dashboard.snapshot}>
          <AgentsTab
            agents={dashboard.snapshot?.agents ?? []}
            next={dashboard.snapshot?.agentsCursor ?? null}
            agentCursor={dashboard.agentCursor}
            setAgentCursor={dashboard.setAgentCursor}
          />
        </NeedsWorkspace>
      );
    case "workspace":
      return <WorkspaceTab dashboard={dashboard} commands={commands} />;
    case "setup":
      return <SetupTab dashboard={dashboard} commands={commands} />;
  }
}

/** Above the wizard, which hides the header: the refresh failure and every issue. */
function ErrorLines({ dashboard }: { dashboard: Dashboard }) {
  const lines = [
    ...(dashboard.errors.status ? [{ key: "status", text: dashboard.errors.status }] : []),
    ...dashboard.issues,
  ];
  return lines.map((line) => (
    <p key={line.key} className="error-line" role="alert">
      {line.text}
    </p>
  ));
}
