import { useEffect, useState } from "react";
import type { Commands } from "../../../bridge";
import { errorText } from "../../../error_text";
import type { MemberView } from "../../../model/records";
import { logged } from "./logged";

/** Which of the team's members belong to this workspace: ticked, then saved as one list. */
export function MembersEditor({ workspaceId, commands }: { workspaceId: string; commands: Commands }) {
  const [team, setTeam] = useState<MemberView[] | null>(null);
  // In the order the user ticked them: the order the backend is sent.
  const [ticked, setTicked] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    commands.workspaceMembers(workspaceId).then(
      (members) => {
        if (gone) return;
        setTeam(members.team);
        setTicked(members.workspace.map((member) => member.userId));
      },
      (error: unknown) => {
        if (!gone) setMessage(logged(`Could not load workspace members: ${errorText(error)}`));
      },
    );
    return () => {
      gone = true;
    };
  }, [commands, workspaceId]);

  const toggle = (userId: string, on: boolean) =>
    setTicked((ids) => [...ids.filter((id) => id !== userId), ...(on ? [userId] : [])]);

  const save = async () => {
    setSaving(true);
    try {
      await commands.setWorkspaceMembers(workspaceId, ticked);
      setMessage(null);
    } catch (error) {
      setMessage(logged(`Could not save workspace members: ${errorText(error)}`));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="members">
      <h3>Members of this workspace</h3>
      {team?.map((member) => (
        <label className="check" key={member.userId}>
          <input
            type="checkbox"
            checked={ticked.includes(member.userId)}
            onChange={(event) => toggle(member.userId, event.target.checked)}
          />
          {member.name ?? member.email}
        </label>
      ))}
      <button type="button" className="link" disabled={team === null || saving} onClick={() => void save()}>
        {saving ? "Saving…" : "Save workspace members"}
      </button>
      {message !== null && <p className="error-line">{message}</p>}
    </div>
  );
}
