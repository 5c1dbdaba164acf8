import type { Issue } from "../../model/setup_rules";

export function Issues({ issues }: { issues: Issue[] }) {
  if (issues.length === 0) return null;
  return (
    <section className="section">
      <h2>Issues</h2>
      <ul className="issues">
        {issues.map((issue) => (
          <li key={issue.key} className="error-line">
            <span className="triangle" aria-hidden="true" />
            {issue.text}
          </li>
        ))}
      </ul>
    </section>
  );
}
