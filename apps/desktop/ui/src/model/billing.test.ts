import { expect, it } from "vitest";
import { shortDate, subscriptionActive, subscriptionStatusText } from "./billing";
import type { BillingView } from "./records";

const day = Date.UTC(2026, 2, 14, 12);
const billing = (fields: Partial<BillingView>): BillingView => ({
  plan: "required",
  trialEndsAt: null,
  subscriptionStatus: null,
  seats: null,
  currentPeriodEnd: null,
  cancelAtPeriodEnd: null,
  granted: null,
  grantExpiresAt: null,
  founderNumber: null,
  ...fields,
});

it.each([
  ["a grant without an end", { granted: true, plan: "subscribed" }, "Access granted."],
  ["a grant with an end", { granted: true, grantExpiresAt: day }, `Access granted until ${shortDate(day)}.`],
  ["a trial", { plan: "trial", trialEndsAt: day }, `Trial until ${shortDate(day)}.`],
  ["a subscription without a period end", { plan: "subscribed", subscriptionStatus: "active" }, "Subscribed."],
  [
    "a renewing subscription",
    { plan: "subscribed", subscriptionStatus: "active", currentPeriodEnd: day, cancelAtPeriodEnd: false },
    `Subscribed · renews ${shortDate(day)}.`,
  ],
  [
    "a cancelled subscription whose payment failed",
    { plan: "subscribed", subscriptionStatus: "past_due", currentPeriodEnd: day, cancelAtPeriodEnd: true },
    `Subscribed · ends ${shortDate(day)} · payment failed; update billing.`,
  ],
  ["an active status on another plan", { subscriptionStatus: "unpaid" }, "Payment needs attention. Coordination is paused."],
  ["a subscription ended for good", { subscriptionStatus: "incomplete_expired" }, "Subscribe to enable coordination."],
  ["no subscription", {}, "Subscribe to enable coordination."],
] as const)("describes %s", (_case, fields, text) => {
  expect(subscriptionStatusText(billing(fields))).toBe(text);
});

it.each([
  [null, false],
  ["active", true],
  ["past_due", true],
  ["canceled", false],
  ["incomplete_expired", false],
])("counts status %s as active: %s", (subscriptionStatus, active) => {
  expect(subscriptionActive(billing({ subscriptionStatus }))).toBe(active);
  expect(subscriptionActive(null)).toBe(false);
});
