import type { BillingView } from "./records";

/** A subscription counts as active from its first status until Stripe ends it for good. */
export function subscriptionActive(billing: BillingView | null | undefined): boolean {
  const status = billing?.subscriptionStatus ?? null;
  return status !== null && status !== "canceled" && status !== "incomplete_expired";
}

/** A date as the short month and the day, in the user's locale. */
export function shortDate(epochMs: number): string {
  return new Date(epochMs).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

/** What a subscription line says about the state of a billing record. */
export function subscriptionStatusText(billing: BillingView): string {
  if (billing.granted) {
    const until = billing.grantExpiresAt !== null ? ` until ${shortDate(billing.grantExpiresAt)}` : "";
    return `Access granted${until}.`;
  }
  if (billing.plan === "trial" && billing.trialEndsAt !== null) {
    return `Trial until ${shortDate(billing.trialEndsAt)}.`;
  }
  if (billing.plan === "subscribed") {
    const period =
      billing.currentPeriodEnd !== null
        ? ` · ${billing.cancelAtPeriodEnd ? "ends" : "renews"} ${shortDate(billing.currentPeriodEnd)}`
        : "";
    const failed = billing.subscriptionStatus === "past_due" ? " · payment failed; update billing" : "";
    return `Subscribed${period}${failed}.`;
  }
  if (subscriptionActive(billing)) return "Payment needs attention. Coordination is paused.";
  return "Subscribe to enable coordination.";
}
