import type { Dashboard } from "../../controller/use_dashboard";
import type { AgentView } from "../../model/records";
import { agentTone, sortAgents, workParts } from "./agents";

/** The workspace's agents, one page at a time. */
export function AgentsTab({ dashboard }: { dashboard: Dashboard }) {
  const { snapshot, agentCursor, setAgentCursor } = dashboard;
  const agents = snapshot?.agents ?? [];
  const next = snapshot?.agentsCursor ?? null;
  return (
    <section className="section">
      {agents.length === 0 ? (
        <p className="muted">No active agents on this page.</p>
      ) : (
        <ul className="agents">
          {sortAgents(agents).map((agent) => (
            <AgentRow key={agent.id} agent={agent} />
          ))}
        </ul>
      )}
      {(agentCursor !== null || next !== null) && (
        <div className="pager">
          {agentCursor !== null && (
            <button type="button" className="link" onClick={() => setAgentCursor(null)}>
              First page
            </button>
          )}
          {next !== null && (
            <button type="button" className="link" onClick={() => setAgentCursor(next)}>
              Next page
            </button>
          )}
        </div>
      )}
    </section>
  );
}

function AgentRow({ agent }: { agent: AgentView }) {
  const parts = workParts(agent);
  return (
    <li className="agent-row">
      <span className={`dot dot-${agentTone(agent)}`} aria-hidden="true" />
      <span className="agent-name">{agent.name}</span>
      <span className="agent-work muted" title={parts.join(" · ")}>
        {parts.join(" · ")}
      </span>
    </li>
  );
}
