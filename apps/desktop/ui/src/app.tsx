import { useEffect, useState } from "react";
import { invoke, listen } from "./bridge";
import { errorText } from "./error_text";

interface VersionedSnapshot {
  appVersion?: unknown;
}

// A placeholder until the dashboard exists: it shows the product, the application's version
// once the shell answers a snapshot, and how many activity events the shell has pushed.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [activityCount, setActivityCount] = useState(0);

  useEffect(() => {
    let mounted = true;
    invoke<VersionedSnapshot>("desktop_snapshot", { agentCursor: null }).then(
      (snapshot) => {
        if (!mounted) return;
        if (typeof snapshot?.appVersion === "string") setVersion(snapshot.appVersion);
        setStatusError(null);
      },
      (error: unknown) => {
        if (mounted) setStatusError(`Status refresh failed: ${errorText(error)}`);
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    const unlisten = listen("activity", () => setActivityCount((count) => count + 1));
    return () => {
      void unlisten.then((stop) => stop());
    };
  }, []);

  return (
    <div className="card">
      <main className="main">
        <h1>Tessarin</h1>
        <p className="muted">Desktop coordination surface for tessarin</p>
        {activityCount > 0 && (
          <p data-testid="activity">{countWords(activityCount, "activity event")}</p>
        )}
        {statusError && (
          <p className="alert" role="status">
            {statusError}
          </p>
        )}
      </main>
      <footer className="footer">{version && <span data-testid="version">v{version}</span>}</footer>
    </div>
  );
}

function countWords(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}
