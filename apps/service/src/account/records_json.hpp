/*
 * Field tables that `json::read` and `json::write` find through each record type's `json::Tag`
 * overload. Each one pairs a member pointer with the backend's camelCase key. Every table here
 * passes `json::ArrayForm::accept` except the one for `Members`.
 */
#pragma once

#include "account/records.hpp"
#include "json.hpp"

// The account records' field tables. Reading ignores keys the backend adds; writing gives
// every key in this order, none as null, which is the form the dashboard reads.
namespace tessarin::account {

// `plan` and `granted` are the only members held as plain values; every other field is an
// optional.
constexpr auto json_record(json::Tag<BillingView>) {
  return json::record("BillingView", json::ArrayForm::accept,
                      json::field<&BillingView::plan>("plan"),
                      json::field<&BillingView::trial_ends_at>("trialEndsAt"),
                      json::field<&BillingView::subscription_status>("subscriptionStatus"),
                      json::field<&BillingView::seats>("seats"),
                      json::field<&BillingView::current_period_end>("currentPeriodEnd"),
                      json::field<&BillingView::cancel_at_period_end>("cancelAtPeriodEnd"),
                      json::field<&BillingView::granted>("granted"),
                      json::field<&BillingView::grant_expires_at>("grantExpiresAt"),
                      json::field<&BillingView::founder_number>("founderNumber"));
}

// `billing` is a nested `BillingView`.
constexpr auto json_record(json::Tag<UserView>) {
  return json::record("UserView", json::ArrayForm::accept, json::field<&UserView::id>("id"),
                      json::field<&UserView::email>("email"), json::field<&UserView::name>("name"),
                      json::field<&UserView::billing>("billing"));
}

// `teamId` decides the personal-or-team choices in `account.cpp`, and `memberCount` stays a double
// as the backend sends it.
constexpr auto json_record(json::Tag<WorkspaceView>) {
  return json::record(
      "WorkspaceView", json::ArrayForm::accept, json::field<&WorkspaceView::id>("id"),
      json::field<&WorkspaceView::name>("name"), json::field<&WorkspaceView::team_id>("teamId"),
      json::field<&WorkspaceView::sync_error>("syncError"),
      json::field<&WorkspaceView::member_count>("memberCount"),
      json::field<&WorkspaceView::admin>("admin"), json::field<&WorkspaceView::billing>("billing"));
}

// The member `user_id` is keyed `userId`.
constexpr auto json_record(json::Tag<MemberView>) {
  return json::record(
      "MemberView", json::ArrayForm::accept, json::field<&MemberView::user_id>("userId"),
      json::field<&MemberView::email>("email"), json::field<&MemberView::name>("name"));
}

// The only table here given without `json::ArrayForm::accept`.
constexpr auto json_record(json::Tag<Members>) {
  return json::record("Members", json::field<&Members::team>("team"),
                      json::field<&Members::workspace>("workspace"));
}

// `continueCursor` is a plain string, not an optional. `list_workspaces` compares it with the
// cursor it sent to detect a page that did not advance, and `isDone` ends the paging.
constexpr auto json_record(json::Tag<Page>) {
  return json::record("Page", json::ArrayForm::accept, json::field<&Page::workspaces>("workspaces"),
                      json::field<&Page::is_done>("isDone"),
                      json::field<&Page::continue_cursor>("continueCursor"));
}

}  // namespace tessarin::account
