import { Component, lazy, Suspense, useMemo, useState, type ComponentType, type ReactNode } from "react";
import type { Commands } from "../../bridge";
import { errorText } from "../../error_text";

export interface ManagementProps {
  workspaceId: string;
  commands: Commands;
}

export type LoadManagement = () => Promise<{ default: ComponentType<ManagementProps> }>;

// Its own chunk: the identity provider's widget and its style sheets load only for a team admin.
const loadChunk: LoadManagement = () =>
  import("./management/workspace-management").then((chunk) => ({ default: chunk.WorkspaceManagement }));

/**
 * The team-management panel, loaded on demand. A failure to load or to draw it shows why and
 * offers another try, which loads it anew.
 */
export function TeamManagement({ load = loadChunk, ...props }: ManagementProps & { load?: LoadManagement }) {
  const [attempt, setAttempt] = useState(0);
  // A lazy component keeps its first outcome, a failure too: each attempt needs a new one.
  const Panel = useMemo(() => lazy(load), [load, attempt]);
  return (
    <Unavailable key={attempt} onRetry={() => setAttempt((count) => count + 1)}>
      <Suspense fallback={<p className="muted">Loading WorkOS management…</p>}>
        <Panel {...props} />
      </Suspense>
    </Unavailable>
  );
}

interface UnavailableProps {
  onRetry(): void;
  children: ReactNode;
}

// Boxed, so that even a thrown undefined counts as a failure.
interface UnavailableState {
  failure: { error: unknown } | null;
}

class Unavailable extends Component<UnavailableProps, UnavailableState> {
  state: UnavailableState = { failure: null };

  static getDerivedStateFromError(error: unknown) {
    return { failure: { error } };
  }

  render() {
    const { failure } = this.state;
    if (failure === null) return this.props.children;
    return (
      <p className="error-line">
        {`WorkOS organization management is unavailable: ${errorText(failure.error)} `}
        <button type="button" className="link" onClick={this.props.onRetry}>
          Retry management
        </button>
      </p>
    );
  }
}
