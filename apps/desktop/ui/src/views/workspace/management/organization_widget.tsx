import { useQueryClient } from "@tanstack/react-query";
import { UsersManagement, WorkOsWidgets } from "@workos-inc/widgets";
import { useEffect } from "react";

interface OrganizationWidgetProps {
  /** Fetches a fresh management token; the widget asks again when one runs out. */
  authToken(): Promise<string>;
  /** Gets each failure of the widget's own requests to the identity provider. */
  onRequestError(error: unknown): void;
}

/** The identity provider's user-management widget for one organization. */
export function OrganizationWidget({ authToken, onRequestError }: OrganizationWidgetProps) {
  return (
    <WorkOsWidgets>
      <RequestErrors onError={onRequestError} />
      <UsersManagement authToken={authToken} />
    </WorkOsWidgets>
  );
}

// The widget keeps its request cache in a query client of its own; its errors surface there. Its
// token requests are left out: the token callback reports those itself.
function RequestErrors({ onError }: { onError(error: unknown): void }) {
  const client = useQueryClient();
  useEffect(() => {
    const queries = client.getQueryCache().subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "error") return;
      if (event.query.queryKey[0] === "authToken") return;
      onError(event.action.error);
    });
    const mutations = client.getMutationCache().subscribe((event) => {
      if (event.type === "updated" && event.action.type === "error") onError(event.action.error);
    });
    return () => {
      queries();
      mutations();
    };
  }, [client, onError]);
  return null;
}
