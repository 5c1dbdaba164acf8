import { memo } from "react";
import type { AgentView } from "../../model/records";
import { agentTone, sortAgents, workParts } from "./agents";

interface AgentsProps {
  agents: AgentView[];
  /** The snapshot's cursor of the next page, or null on the last. */
  next: string | null;
  /** The page's agent cursor: null on the first page. */
  agentCursor: string | null;
  setAgentCursor(cursor: string | null): void;
}

/** The workspace's agents, one page at a time. */
export const AgentsTab = memo(function AgentsTab({
  agents,
  next,
  agentCursor,
  setAgentCursor,
}: AgentsProps) {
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
});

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
