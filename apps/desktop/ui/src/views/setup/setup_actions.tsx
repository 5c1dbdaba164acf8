import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import { Action } from "../action";

interface SetupActionProps {
  dashboard: Dashboard;
  commands: Commands;
  label: string;
  kind?: "button" | "link";
  disabled?: boolean;
}

/** Installs the command-line tool bundled with the app. */
export function InstallCli({ dashboard, commands, ...rest }: SetupActionProps) {
  return (
    <Action
      {...rest}
      dashboard={dashboard}
      slot="cli"
      busyKey="cli-install"
      busyLabel="Installing…"
      action={() => commands.installCli()}
    />
  );
}

/** Connects the agent tools and saves the response policy, both as the integration form says. */
export function ConfigureAgents({ dashboard, commands, ...rest }: SetupActionProps) {
  return (
    <Action
      {...rest}
      dashboard={dashboard}
      slot="setup"
      busyKey="install"
      busyLabel="Configuring…"
      action={() => commands.installIntegrations(dashboard.integrationForm)}
    />
  );
}
