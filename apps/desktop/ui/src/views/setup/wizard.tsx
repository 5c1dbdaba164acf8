import { memo, type ReactNode } from "react";
import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import type { DesktopSnapshot } from "../../model/records";
import { countWords } from "../../text";
import { ErrorLine } from "../error_line";
import { SignInCode } from "../workspace/sign_in_box";
import { WorkspaceChoices } from "../workspace/workspace_choices";
import { detectedAgents, PolicyOptions } from "./options";
import { ConfigureAgents, InstallCli } from "./setup_actions";

interface StepProps {
  snapshot: DesktopSnapshot;
  dashboard: Dashboard;
  commands: Commands;
}

interface Step {
  title: string;
  done(snapshot: DesktopSnapshot): boolean;
  summary(snapshot: DesktopSnapshot): string;
  /** What the user does next; shown on the current step only. */
  action(props: StepProps): ReactNode;
  /** A way to run a done step again. */
  rerun?(props: StepProps): ReactNode;
  /** Warnings and errors; shown on done and current steps. */
  notes(props: StepProps): ReactNode;
}

const steps: Step[] = [
  {
    title: "Sign in",
    done: (snapshot) => snapshot.account.user !== null,
    summary: ({ account: { user } }) => (user ? (user.name ?? user.email) : "opens your browser"),
    action: SignInAction,
    notes: ({ dashboard }) => <ErrorLine text={dashboard.errors.account} />,
  },
  {
    title: "Install the CLI",
    done: (snapshot) => snapshot.setup.cli.installed,
    summary: ({ setup: { cli } }) => (cli.installed && cli.path ? cli.path : "bundled with this app"),
    action: (props) => <InstallCli {...props} kind="button" label="Install CLI" />,
    rerun: (props) => <InstallCli {...props} label="Reinstall" />,
    notes: ({ snapshot, dashboard }) => {
      const { cli } = snapshot.setup;
      return (
        <>
          {cli.shadowedBy && (
            <p className="warning-line">{cli.shadowedBy} resolves first on your PATH.</p>
          )}
          <ErrorLine text={dashboard.errors.cli ?? cli.error} />
        </>
      );
    },
  },
  {
    title: "Connect your agents",
    // With no agent tool detected there is nothing to connect.
    done: (snapshot) => snapshot.setup.agents.every((agent) => !agent.installed || agent.mcpInstalled),
    summary: ({ setup }) =>
      detectedAgents(
        setup.agents,
        (agent) => (agent.mcpInstalled ? "connected" : "detected"),
        "no Codex or Claude Code CLI detected",
      ),
    action: (props) => (
      <>
        <PolicyOptions
          form={props.dashboard.integrationForm}
          onChange={props.dashboard.setIntegrationForm}
        />
        <ConfigureAgents {...props} kind="button" label="Connect agents" />
      </>
    ),
    rerun: (props) =>
      props.snapshot.setup.agents.some((agent) => agent.installed) && (
        <ConfigureAgents {...props} label="Reconfigure" />
      ),
    notes: ({ dashboard }) => <ErrorLine text={dashboard.errors.setup} />,
  },
  {
    title: "Create or join a workspace",
    done: (snapshot) => snapshot.workspace.current !== null,
    summary: ({ workspace: { current } }) =>
      current ? `${current.name} · ${countWords(current.memberCount, "member")}` : "none yet",
    action: ({ snapshot, dashboard, commands }) => (
      <WorkspaceChoices
        dashboard={dashboard}
        commands={commands}
        workspaces={snapshot.workspace.memberships.filter(
          (workspace) => workspace.id !== snapshot.workspace.current?.id,
        )}
      />
    ),
    notes: ({ dashboard }) => <ErrorLine text={dashboard.errors.workspace} />,
  },
];

/** The setup walk-through: the four steps, the first one not done being the user's next. */
export const Wizard = memo(function Wizard(props: StepProps) {
  const { snapshot, dashboard } = props;
  const done = steps.map((step) => step.done(snapshot));
  const current = done.indexOf(false);
  const close = () => dashboard.setWizard("closed");
  return (
    <section className="section wizard">
      <h1>Set up tessarin</h1>
      <ol className="steps">
        {steps.map((step, index) => {
          const isCurrent = index === current;
          const summary = step.summary(snapshot);
          return (
            <li key={step.title} className="step" aria-current={isCurrent ? "step" : undefined}>
              <span className="step-marker" aria-hidden="true">
                {done[index] ? "✓" : "○"}
              </span>
              <span className="step-title">{step.title}</span>
              <span className="step-summary muted" title={summary}>
                {summary}
              </span>
              {(done[index] || isCurrent) && (
                <div className="step-body">
                  {done[index] && step.rerun?.(props)}
                  {isCurrent && step.action(props)}
                  {step.notes(props)}
                </div>
              )}
            </li>
          );
        })}
      </ol>
      <div className="wizard-foot">
        {current < 0 ? (
          <button type="button" className="button" onClick={close}>
            Open dashboard
          </button>
        ) : (
          <button type="button" className="link" onClick={close}>
            Skip for now
          </button>
        )}
      </div>
    </section>
  );
});

function SignInAction({ dashboard, commands }: StepProps) {
  const { signIn, busy, run } = dashboard;
  const { login } = signIn;
  if (login) {
    // Here, unlike the Account section, opening the browser again goes through the runner.
    const open = () => void run("account", "sign-in-open", () => commands.openUrl(login.verificationUri));
    return <SignInCode login={login} signIn={signIn} onOpen={open} />;
  }
  const starting = busy === "sign-in";
  return (
    <button type="button" className="button" disabled={starting} onClick={() => void signIn.start()}>
      {starting ? "Contacting WorkOS…" : "Sign in"}
    </button>
  );
}
