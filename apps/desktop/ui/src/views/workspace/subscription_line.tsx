import { subscriptionActive, subscriptionStatusText } from "../../model/billing";
import type { BillingView } from "../../model/records";

interface SubscriptionLineProps {
  label: string;
  billing: BillingView;
  /** The billing page's opener; without one the line has no link. */
  onManage?: () => void;
  disabled: boolean;
}

/** One subscription's state in a line, with the link to its billing page where there is one. */
export function SubscriptionLine({ label, billing, onManage, disabled }: SubscriptionLineProps) {
  const founder = billing.founderNumber !== null ? ` Founder #${billing.founderNumber}.` : "";
  return (
    <p className={billing.plan === "required" ? "subscription error-line" : "subscription"}>
      {`${label}: ${subscriptionStatusText(billing)}${founder}`}
      {onManage && (
        <>
          {" "}
          <button type="button" className="link" disabled={disabled} onClick={onManage}>
            {subscriptionActive(billing) ? "Manage subscription" : "Subscribe"}
          </button>
        </>
      )}
    </p>
  );
}
