import { memo, type ReactNode } from "react";
import { panelId, tabId, tabs, type TabId } from "./tabs";

interface HeaderProps {
  selected: TabId;
  onSelect(tab: TabId): void;
  /** Some exchange is under way: the Live tab blinks while another tab is shown. */
  live: boolean;
  issueCount: number;
  status: ReactNode;
}

export const Header = memo(function Header({
  selected,
  onSelect,
  live,
  issueCount,
  status,
}: HeaderProps) {
  return (
    <header className="header">
      <nav className="tabs" role="tablist" aria-label="Dashboard">
        {tabs.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={tabId(id)}
            aria-controls={panelId(id)}
            aria-selected={id === selected}
            className="tab"
            onClick={() => onSelect(id)}
          >
            {label}
            {id === "live" && live && selected !== "live" && (
              <span className="live-dot" role="img" aria-label="active" />
            )}
            {id === "setup" && issueCount > 0 && <span className="badge">{issueCount}</span>}
          </button>
        ))}
      </nav>
      {status}
    </header>
  );
});
