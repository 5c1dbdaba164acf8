import { memo } from "react";
import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import { AccountSection } from "./account_section";
import { WorkspaceSection } from "./workspace_section";

export const WorkspaceTab = memo(function WorkspaceTab({
  dashboard,
  commands,
}: {
  dashboard: Dashboard;
  commands: Commands;
}) {
  return (
    <>
      <AccountSection dashboard={dashboard} commands={commands} />
      <WorkspaceSection dashboard={dashboard} commands={commands} />
    </>
  );
});
