import { useEffect, useRef, useState } from "react";
import type { Commands } from "../bridge";
import { defaultTimings, useDashboard, type Dashboard, type Timings } from "../controller/use_dashboard";
import { AgentsTab } from "../views/agents/agents_tab";
import { LiveTab } from "../views/live/live_tab";
import { NeedsWorkspace } from "../views/needs_workspace";
import { SetupTab } from "../views/setup/setup_tab";
import { UninstallReportView } from "../views/setup/uninstall_report";
import { Wizard } from "../views/setup/wizard";
import { WorkspaceTab } from "../views/workspace/workspace_tab";
import { Footer } from "./footer";
import { Header } from "./header";
import { statusOf } from "./status";
import { StatusIndicator } from "./status_indicator";
import { panelId, tabId, type TabId } from "./tabs";
import { UpdateBanner } from "./update_banner";

export function App({ commands, timings = defaultTimings }: { commands: Commands; timings?: Timings }) {
  const dashboard = useDashboard(commands, timings);
  const [tab, setTab] = useState<TabId>("live");
  const { snapshot } = dashboard;
  const wizardShown = snapshot !== null && dashboard.wizard === "open";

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
            live={dashboard.links.some((link) => link.phase === "started")}
            issueCount={dashboard.issues.length}
            status={<StatusIndicator status={statusOf(dashboard)} />}
          />
        )}
        <UpdateBanner dashboard={dashboard} commands={commands} />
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
          <LiveTab dashboard={dashboard} />
        </NeedsWorkspace>
      );
    case "agents":
      return (
        <NeedsWorkspace snapshot={dashboard.snapshot}>
          <AgentsTab dashboard={dashboard} />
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
