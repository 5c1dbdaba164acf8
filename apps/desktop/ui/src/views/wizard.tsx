import type { DesktopSnapshot } from "../model/records";
import { countWords } from "../text";

interface Step {
  title: string;
  done: boolean;
  summary: string;
}

function steps(snapshot: DesktopSnapshot): Step[] {
  const { account, setup, workspace } = snapshot;
  const user = account.user;
  const detected = setup.agents.filter((agent) => agent.installed);
  const current = workspace.current;
  return [
    { title: "Sign in", done: user !== null, summary: user ? (user.name ?? user.email) : "opens your browser" },
    {
      title: "Install the CLI",
      done: setup.cli.installed,
      summary: setup.cli.installed && setup.cli.path ? setup.cli.path : "bundled with this app",
    },
    {
      title: "Connect your agents",
      done: detected.every((agent) => agent.mcpInstalled),
      summary:
        detected.length === 0
          ? "no Codex or Claude Code CLI detected"
          : detected
              .map((agent) => `${agent.name}: ${agent.mcpInstalled ? "connected" : "detected"}`)
              .join(" · "),
    },
    {
      title: "Create or join a workspace",
      done: current !== null,
      summary: current ? `${current.name} · ${countWords(current.memberCount, "member")}` : "none yet",
    },
  ];
}

/** The setup walk-through: where the user stands in each of the four steps. */
export function Wizard({ snapshot, onClose }: { snapshot: DesktopSnapshot; onClose(): void }) {
  const all = steps(snapshot);
  const currentIndex = all.findIndex((step) => !step.done);
  return (
    <section className="section wizard">
      <h1>Set up tessarin</h1>
      <ol className="steps">
        {all.map((step, index) => (
          <li
            key={step.title}
            className="step"
            aria-current={index === currentIndex ? "step" : undefined}
          >
            <span className="step-marker" aria-hidden="true">
              {step.done ? "✓" : "○"}
            </span>
            <span className="step-title">{step.title}</span>
            <span className="step-summary muted" title={step.summary}>
              {step.summary}
            </span>
          </li>
        ))}
      </ol>
      <div className="wizard-foot">
        {currentIndex < 0 ? (
          <button type="button" className="button" onClick={onClose}>
            Open dashboard
          </button>
        ) : (
          <button type="button" className="link" onClick={onClose}>
            Skip for now
          </button>
        )}
      </div>
    </section>
  );
}
