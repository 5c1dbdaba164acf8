import { useId, type Dispatch, type SetStateAction } from "react";
import type { AgentStatus, IntegrationRequest, PolicySnapshot } from "../../model/records";

export function Option({
  label,
  note,
  checked,
  disabled = false,
  onChange,
}: {
  label: string;
  note: string;
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
}) {
  const id = useId();
  // The note describes the option; only the label names it.
  return (
    <label className="option">
      <input
        type="checkbox"
        aria-labelledby={`${id}-label`}
        aria-describedby={`${id}-note`}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span className="option-text">
        <span id={`${id}-label`}>{label}</span>
        <span id={`${id}-note`} className="option-note muted">
          {note}
        </span>
      </span>
    </label>
  );
}

/** The response policy of the integration form: what agents may do when they answer a ping. */
export function PolicyOptions({
  form,
  onChange,
}: {
  form: IntegrationRequest;
  onChange: Dispatch<SetStateAction<IntegrationRequest>>;
}) {
  const set = (change: Partial<PolicySnapshot>) =>
    onChange((current) => ({ ...current, policy: { ...current.policy, ...change } }));
  return (
    <>
      <Option
        label="Answer pings read-only"
        note="response branches cannot edit files"
        checked={form.policy.readOnly}
        onChange={(readOnly) => set({ readOnly })}
      />
      <Option
        label="Allow network in responses"
        note="response branches may reach the internet"
        checked={form.policy.networkAccess}
        onChange={(networkAccess) => set({ networkAccess })}
      />
    </>
  );
}

/** Each detected agent tool as "name: state", joined by " · "; `none` when none is detected. */
export function detectedAgents(
  agents: AgentStatus[],
  state: (agent: AgentStatus) => string,
  none: string,
): string {
  const detected = agents.filter((agent) => agent.installed);
  if (detected.length === 0) return none;
  return detected.map((agent) => `${agent.name}: ${state(agent)}`).join(" · ");
}
