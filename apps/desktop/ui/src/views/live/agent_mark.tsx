import type { Endpoint } from "../../model/records";

/** The round mark of a graph node: the agent tool's icon when its thread names one. */
export function AgentMark({ endpoint }: { endpoint: Endpoint }) {
  const thread = endpoint.threadId ?? "";
  if (thread.startsWith("codex:")) return <CodexIcon />;
  if (thread.startsWith("claude:")) return <ClaudeIcon />;
  return (
    <span className="agent-mark" aria-hidden="true">
      {[...endpoint.name][0] ?? ""}
    </span>
  );
}

function CodexIcon() {
  return (
    <span className="agent-mark" data-tool="codex" aria-hidden="true">
      <svg viewBox="0 0 16 16" width="14" height="14">
        <path
          d="M3 4.5 6.5 8 3 11.5M8.5 11.5H13"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.6"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </svg>
    </span>
  );
}

function ClaudeIcon() {
  const rays = [0, 30, 60, 90, 120, 150];
  return (
    <span className="agent-mark" data-tool="claude" aria-hidden="true">
      <svg viewBox="0 0 16 16" width="14" height="14">
        {rays.map((angle) => (
          <line
            key={angle}
            x1="8"
            y1="1.5"
            x2="8"
            y2="14.5"
            transform={`rotate(${angle} 8 8)`}
            stroke="currentColor"
            strokeWidth="1.6"
            strokeLinecap="round"
          />
        ))}
      </svg>
    </span>
  );
}
