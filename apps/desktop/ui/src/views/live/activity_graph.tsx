import { memo, useMemo } from "react";
import type { Link } from "../../model/activity";
import { AgentMark } from "./agent_mark";
import { canvasWidth, layoutGraph } from "./graph";

// One graph on the page at a time, so one fixed id serves every edge's arrow head.
const arrowId = "graph-arrow";

/** Who talked to whom recently: one node per agent, one curve per direction. */
export const ActivityGraph = memo(function ActivityGraph({ links }: { links: readonly Link[] }) {
  const graph = useMemo(() => layoutGraph(links), [links]);
  return (
    <div
      className="graph"
      role="img"
      aria-label={`Recent communication between ${graph.nodes.length} agents`}
      style={{ height: graph.height }}
    >
      {/* Stretched to the graph's width like the nodes' percentages, so both stay aligned. */}
      <svg
        className="graph-edges"
        viewBox={`0 0 ${canvasWidth} ${graph.height}`}
        preserveAspectRatio="none"
      >
        <defs>
          <marker
            id={arrowId}
            viewBox="0 0 8 8"
            refX="6"
            refY="4"
            markerWidth="6"
            markerHeight="6"
            orient="auto"
          >
            <path d="M0 0 8 4 0 8z" />
          </marker>
        </defs>
        {graph.edges.map((edge) => (
          <path
            key={JSON.stringify([edge.actor, edge.peer])}
            className={`graph-edge graph-edge-${edge.phase}`}
            d={edge.path}
            markerEnd={`url(#${arrowId})`}
          >
            <title>{edge.title}</title>
          </path>
        ))}
      </svg>
      {graph.nodes.map((node) => (
        <div
          key={node.name}
          className="graph-node"
          data-active={node.active || undefined}
          style={{ left: `${node.x / 3.6}%`, top: node.y }}
        >
          <AgentMark endpoint={node.endpoint} />
          <span className="graph-name">{node.name}</span>
        </div>
      ))}
    </div>
  );
});
