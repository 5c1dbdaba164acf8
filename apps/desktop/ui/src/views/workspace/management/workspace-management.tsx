// Named for the chunk the build makes of it: the team-management part, loaded on demand.
import "@radix-ui/themes/styles.css";
import "@workos-inc/widgets/styles.css";
import "@workos-inc/widgets/users-management.css";
import { useCallback, useState } from "react";
import { errorText } from "../../../error_text";
import type { ManagementProps } from "../team_management";
import { logged } from "./logged";
import { MembersEditor } from "./members_editor";
import { OrganizationWidget } from "./organization_widget";

/** A team workspace's members, and its invitations and roles in the identity provider's widget. */
export function WorkspaceManagement({ workspaceId, commands }: ManagementProps) {
  const [open, setOpen] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const authToken = useCallback(async () => {
    try {
      const token = await commands.managementToken(workspaceId);
      setMessage(null);
      return token;
    } catch (error) {
      const text = logged(`Could not open WorkOS organization management: ${errorText(error)}`);
      setMessage(text);
      throw new Error(text);
    }
  }, [commands, workspaceId]);

  const onRequestError = useCallback(
    (error: unknown) => setMessage(logged(`WorkOS organization management failed: ${errorText(error)}`)),
    [],
  );

  return (
    <div className="management">
      <MembersEditor workspaceId={workspaceId} commands={commands} />
      <button type="button" className="link" onClick={() => setOpen((shown) => !shown)}>
        {open ? "Close management" : "Manage team invitations and roles"}
      </button>
      {open && (
        <div className="widget-box">
          <OrganizationWidget authToken={authToken} onRequestError={onRequestError} />
        </div>
      )}
      {message !== null && <p className="error-line">{message}</p>}
    </div>
  );
}
