export const tabs = [
  { id: "live", label: "Live" },
  { id: "agents", label: "Agents" },
  { id: "workspace", label: "Workspace" },
  { id: "setup", label: "Setup" },
] as const;

export type TabId = (typeof tabs)[number]["id"];

export const tabId = (tab: TabId) => `tab-${tab}`;
export const panelId = (tab: TabId) => `panel-${tab}`;
