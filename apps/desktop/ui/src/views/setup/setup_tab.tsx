import { memo } from "react";
import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import type { IntegrationRequest, PolicySnapshot } from "../../model/records";
import { ErrorLine } from "../error_line";
import { DangerZone } from "./danger_zone";
import { Diagnostics } from "./diagnostics";
import { Issues } from "./issues";
import { detectedAgents, Option, PolicyOptions } from "./options";
import { ConfigureAgents, InstallCli } from "./setup_actions";

interface SetupProps {
  dashboard: Dashboard;
  commands: Commands;
}

/** What needs attention, and the controls that put the service on this machine. */
export const SetupTab = memo(function SetupTab({ dashboard, commands }: SetupProps) {
  return (
    <>
      <Issues issues={dashboard.issues} />
      <section className="section">
        <CommandLine dashboard={dashboard} commands={commands} />
        <Agents dashboard={dashboard} commands={commands} />
      </section>
      <Diagnostics dashboard={dashboard} commands={commands} />
      {/* The wavy rule sets the uninstall apart from the everyday controls above it. */}
      <hr className="rule" />
      <DangerZone dashboard={dashboard} />
      <section className="section">
        <ErrorLine text={dashboard.errors.setup} />
        <button type="button" className="link" onClick={() => dashboard.setWizard("open")}>
          Restart setup
        </button>
      </section>
    </>
  );
});

function CommandLine({ dashboard, commands }: SetupProps) {
  const cli = dashboard.snapshot?.setup.cli;
  return (
    <div className="setup-item">
      <div className="row">
        <span>
          Command line
          {cli && (
            <span className="muted">
              {" · "}
              {cli.installed && cli.path ? <code>{cli.path}</code> : "not installed"}
            </span>
          )}
        </span>
        <InstallCli
          dashboard={dashboard}
          commands={commands}
          label={cli?.installed ? "Reinstall CLI" : "Install CLI"}
          disabled={!cli}
        />
      </div>
      <ErrorLine text={cli?.error} />
      {cli?.installed && <p className="muted">Add the CLI’s directory to your shell PATH.</p>}
      {cli?.shadowedBy && (
        <p className="error-line">
          {cli.shadowedBy} resolves before {cli.path}.
        </p>
      )}
      <ErrorLine text={dashboard.errors.cli} />
    </div>
  );
}

function Agents({ dashboard, commands }: SetupProps) {
  const { snapshot, integrationForm: form, setIntegrationForm } = dashboard;
  const agents = snapshot?.setup.agents ?? [];
  const readiness = (installed: (agent: (typeof agents)[number]) => boolean) =>
    detectedAgents(agents, (agent) => (installed(agent) ? "ready" : "missing"), "no supported agent CLI detected");
  const select = (change: Partial<IntegrationRequest["integrations"]>) =>
    setIntegrationForm((current) => ({
      ...current,
      integrations: { ...current.integrations, ...change },
    }));
  return (
    <div className="setup-item">
      <div className="row">
        <span>Agents</span>
        <ConfigureAgents dashboard={dashboard} commands={commands} label="Configure agents" />
      </div>
      <p>Current responses: {responses(snapshot?.daemon.effectivePolicy ?? null)}.</p>
      <div className="options">
        <Option
          label="MCP server entry"
          note={readiness((agent) => agent.mcpInstalled)}
          checked={form.integrations.installMcp}
          onChange={(installMcp) => select({ installMcp })}
        />
        <Option
          label="tessarin skill"
          note={readiness((agent) => agent.skillInstalled)}
          checked={form.integrations.installSkills}
          onChange={(installSkills) => select({ installSkills })}
        />
        <PolicyOptions form={form} onChange={setIntegrationForm} />
        <Option
          label="Launch at login"
          note="starts hidden in the menu bar"
          checked={snapshot?.autostart ?? false}
          disabled={!snapshot || dashboard.busy === "autostart"}
          onChange={(enabled) =>
            void dashboard.run("setup", "autostart", () => commands.setAutostart(enabled))
          }
        />
      </div>
    </div>
  );
}

/** The policy the running supervisor reports, which may differ from the saved one. */
function responses(effective: PolicySnapshot | null): string {
  if (!effective) return "not yet confirmed by the supervisor";
  const writes = effective.readOnly ? "read only" : "workspace writes";
  return `${writes}, network ${effective.networkAccess ? "allowed" : "blocked"}`;
}
