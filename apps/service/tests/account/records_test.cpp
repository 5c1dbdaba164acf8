/*
 * Pins down how the account records are read from backend JSON and how they are written for the
 * dashboard. Reading cases go through test::read_outcome and are compared with either "read" or
 * the exact error text. A change to any field's name, type, optionality or array position
 * therefore shows up as a changed message. Writing cases go through written, which reads and then
 * writes compact JSON, to fix key order, null filling and float formatting. The last test feeds a
 * value through convex::encode, as the backend call path does.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "../read_outcome.hpp"
#include "account/records_json.hpp"
#include "convex/value.hpp"
#include "json.hpp"

namespace tessarin::account {
namespace {

using convex::BackendValue;

// Smallest billing object that reads. Dropping granted is refused, so plan and granted are the
// keys these cases treat as required.
constexpr std::string_view kBilling = R"({"plan":"free","granted":false})";
// How that minimal billing is written back: nine keys in a fixed order, each absent optional as
// null. Nine is also the length the BillingView array form asks for.
constexpr std::string_view kBillingNulls =
    R"({"plan":"free","trialEndsAt":null,"subscriptionStatus":null,"seats":null,)"
    R"("currentPeriodEnd":null,"cancelAtPeriodEnd":null,"granted":false,"grantExpiresAt":null,)"
    R"("founderNumber":null})";

// Wraps a member fragment in a workspace object that already has id, name, admin and billing, so a
// case names only the keys it tests. The doubled braces are literal braces for fmt. A fragment
// that repeats one of those keys makes a duplicate.
std::string workspace(std::string_view members) {
  return fmt::format(R"({{"id":"w1","name":"Home",{},"admin":true,"billing":{}}})", members,
                     kBilling);
}

// What the desktop hands the dashboard for `text` read as T, or the reading error.
template <class T>
std::string written(std::string_view text) {
  const Result<T> record = json::read_text<T>(text);
  // A failed read yields its error chain in place of JSON, so a case compares one string whichever
  // way the read went.
  return record ? json::to_compact(json::write(*record)) : record.error().chain();
}

// One reading case. read is a test::read_outcome instance for the record type, so records of
// different types share one table.
struct Reading {
  std::string (*read)(std::string_view text);
  std::string text;
  std::string outcome;  // "read", or the error
};

TEST(AccountRecords, ReadsOrRefusesTheBackendForms) {
  const std::string billing(kBilling);
  // Number fields are f64: 4 and 4.0 read, but "4" and null do not, so memberCount is required and
  // not nullable, while teamId takes null or a string. The array form is positional: a
  // WorkspaceView array needs 7 elements in written key order, a UserView 4, a BillingView 9, a
  // MemberView 3 and a Page 3. A fourth MemberView element is refused as too many. Keys match by
  // exact case, so userid is not userId. An empty continueCursor reads while null does not.
  const Reading cases[] = {
      {test::read_outcome<WorkspaceView>, workspace(R"("memberCount":4)"), "read"},
      {test::read_outcome<WorkspaceView>, workspace(R"("memberCount":4.0,"teamId":null)"), "read"},
      {test::read_outcome<WorkspaceView>, workspace(R"("memberCount":"4")"),
       R"(invalid type: string "4", expected f64)"},
      {test::read_outcome<WorkspaceView>, workspace(R"("memberCount":null)"),
       "invalid type: null, expected f64"},
      {test::read_outcome<WorkspaceView>, workspace(R"("memberCount":1,"id":"w2")"),
       "duplicate field `id`"},
      {test::read_outcome<WorkspaceView>, workspace(R"("teamId":"t1")"),
       "missing field `memberCount`"},
      {test::read_outcome<WorkspaceView>, workspace(R"("memberCount":1,"teamId":7)"),
       "invalid type: integer `7`, expected a string"},
      {test::read_outcome<WorkspaceView>,
       R"({"id":"w1","name":"Home","memberCount":1,"admin":true,"billing":null})",
       "invalid type: null, expected struct BillingView"},
      {test::read_outcome<WorkspaceView>,
       R"({"id":"w1","name":"Home","memberCount":1,"admin":true,"billing":{"plan":"pro"}})",
       "missing field `granted`"},
      {test::read_outcome<WorkspaceView>, R"(["w1","Home",null,null,1,true,)" + billing + "]",
       "read"},
      {test::read_outcome<WorkspaceView>, R"(["w1","Home",null,null,1,true])",
       "invalid length 6, expected struct WorkspaceView with 7 elements"},
      {test::read_outcome<WorkspaceView>, R"("w1")",
       R"(invalid type: string "w1", expected struct WorkspaceView)"},
      {test::read_outcome<UserView>, R"({"id":"u1","email":"a@b.c","billing":)" + billing + "}",
       "read"},
      {test::read_outcome<UserView>, R"({"id":"u1","email":"a@b.c","name":"Ada"})",
       "missing field `billing`"},
      {test::read_outcome<UserView>, R"(["u1","a@b.c"])",
       "invalid length 2, expected struct UserView with 4 elements"},
      {test::read_outcome<UserView>, "null", "invalid type: null, expected struct UserView"},
      {test::read_outcome<BillingView>, R"({"granted":true,"plan":"team","seats":3.5})", "read"},
      {test::read_outcome<BillingView>, R"({"plan":"team","granted":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {test::read_outcome<BillingView>, R"(["team"])",
       "invalid length 1, expected struct BillingView with 9 elements"},
      {test::read_outcome<MemberView>, R"(["u1","a@b.c",null])", "read"},
      {test::read_outcome<MemberView>, R"(["u1","a@b.c"])",
       "invalid length 2, expected struct MemberView with 3 elements"},
      {test::read_outcome<MemberView>, R"(["u1","a@b.c",null,"x"])",
       "invalid length 4, expected fewer elements in array"},
      {test::read_outcome<MemberView>, R"({"userid":"u1","email":"a@b.c"})",
       "missing field `userId`"},
      {test::read_outcome<Page>, R"({"workspaces":[],"isDone":true,"continueCursor":""})", "read"},
      {test::read_outcome<Page>, R"({"workspaces":[],"isDone":true,"continueCursor":null})",
       "invalid type: null, expected a string"},
      {test::read_outcome<Page>,
       R"({"workspaces":[{"id":"w1"}],"isDone":true,"continueCursor":""})", "missing field `name`"},
      {test::read_outcome<Page>, R"({"workspaces":{},"isDone":true,"continueCursor":""})",
       "invalid type: map, expected a sequence"},
      {test::read_outcome<Page>, R"([[],true])",
       "invalid length 2, expected struct Page with 3 elements"},
      {test::read_outcome<Page>, "[]", "invalid length 0, expected struct Page with 3 elements"},
      {test::read_outcome<Page>, "7", "invalid type: integer `7`, expected struct Page"},
  };
  // Streaming the text makes a failing case name its input.
  for (const Reading& reading : cases)
    EXPECT_EQ(reading.read(reading.text), reading.outcome) << reading.text;
}

TEST(AccountRecords, WritesEveryKeyInOrderForTheDashboard) {
  // Dashboard form of the minimal workspace. memberCount 4 comes out as 4.0, and the missing
  // teamId, syncError and billing optionals come out as null.
  const std::string personal = R"({"id":"w1","name":"Home","teamId":null,"syncError":null,)"
                               R"("memberCount":4.0,"admin":true,"billing":)" +
                               std::string(kBillingNulls) + "}";
  // Input key order does not matter, and unknown keys such as createdAt or role are dropped;
  // output follows the record's own key order. Every number is written as a float, so
  // 1700000000000 and 1.7e12 both become 1700000000000.0, and founderNumber 12 becomes 12.0.
  const std::pair<std::string, std::string> cases[] = {
      {written<WorkspaceView>(workspace(R"("memberCount":4)")), personal},
      {written<WorkspaceView>(workspace(R"("teamId":null,"memberCount":4.0,"createdAt":{"x":1})")),
       personal},
      {written<WorkspaceView>(
           R"({"billing":{"founderNumber":12,"grantExpiresAt":1.7e12,"granted":true,)"
           R"("cancelAtPeriodEnd":true,"currentPeriodEnd":1700000000000,"seats":5,)"
           R"("subscriptionStatus":"past_due","trialEndsAt":0,"plan":"team"},)"
           R"("admin":false,"memberCount":5,"syncError":"stale","teamId":"t1","name":"Crew",)"
           R"("id":"w2"})"),
       R"({"id":"w2","name":"Crew","teamId":"t1","syncError":"stale","memberCount":5.0,)"
       R"("admin":false,"billing":{"plan":"team","trialEndsAt":0.0,"subscriptionStatus":)"
       R"("past_due","seats":5.0,"currentPeriodEnd":1700000000000.0,"cancelAtPeriodEnd":true,)"
       R"("granted":true,"grantExpiresAt":1700000000000.0,"founderNumber":12.0}})"},
      {written<BillingView>(kBilling), std::string(kBillingNulls)},
      {written<MemberView>(R"(["u1","a@b.c",null])"),
       R"({"userId":"u1","email":"a@b.c","name":null})"},
      {written<MemberView>(R"({"name":"Ada","role":"owner","email":"a@b.c","userId":"u1"})"),
       R"({"userId":"u1","email":"a@b.c","name":"Ada"})"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(AccountRecords, WritesANumberThatIsNotFiniteAsNull) {
  // A default view is enough; only the two numbers under test are set, one at the top level and
  // one in the nested billing.
  WorkspaceView view;
  view.member_count = std::numeric_limits<double>::quiet_NaN();
  view.billing.seats = std::numeric_limits<double>::infinity();
  const json::Value written = json::write(view);
  EXPECT_EQ(json::to_compact(written["memberCount"]), "null");
  EXPECT_EQ(json::to_compact(written["billing"]["seats"]), "null");
}

// The backend call path reads a function's result through its JSON encoding, in which object
// keys come sorted and every number is a float.
TEST(AccountRecords, ReadsAPageFromABackendValue) {
  // Keys are listed in sorted order, to mirror the encoding; billing leaves out every optional
  // key.
  const BackendValue::Object billing{{"granted", true}, {"plan", "team"}, {"seats", 3.0}};
  const BackendValue::Object crew{{"admin", false},     {"billing", billing}, {"id", "w2"},
                                  {"memberCount", 3.0}, {"name", "Crew"},     {"teamId", "t1"}};
  // pageStatus is no Page field, yet the read succeeds, so an extra key from the backend is
  // ignored.
  const BackendValue page(BackendValue::Object{{"continueCursor", "c2"},
                                               {"isDone", false},
                                               {"workspaces", BackendValue::Array{crew}},
                                               {"pageStatus", nullptr}});

  const Result<Page> read = json::read<Page>(convex::encode(page));
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_EQ(read->workspaces.size(), 1u);
  const WorkspaceView& view = read->workspaces[0];
  EXPECT_EQ(view.team_id, "t1");
  // crew has no syncError, so it reads as empty instead of failing.
  EXPECT_EQ(view.sync_error, std::nullopt);
  EXPECT_EQ(view.member_count, 3.0);
  EXPECT_EQ(view.billing.seats, 3.0);
  EXPECT_TRUE(view.billing.granted);
  EXPECT_FALSE(read->is_done);
  EXPECT_EQ(read->continue_cursor, "c2");

  // Same page, but with memberCount as a 64-bit integer. The expected error shows that encode
  // writes it as a JSON map, which the f64 field refuses.
  const BackendValue integer_count(BackendValue::Object{
      {"continueCursor", "c2"},
      {"isDone", true},
      {"workspaces", BackendValue::Array{BackendValue::Object{{"admin", false},
                                                              {"billing", billing},
                                                              {"id", "w2"},
                                                              {"memberCount", std::int64_t{3}},
                                                              {"name", "Crew"}}}}});
  const Result<Page> refused = json::read<Page>(convex::encode(integer_count));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "invalid type: map, expected f64");
}

}  // namespace
}  // namespace tessarin::account
