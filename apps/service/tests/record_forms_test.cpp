/*
 * Reads a fixed array for each record type and checks which types accept the positional form.
 * Opted-in records read it, and the rest refuse it with the same "invalid type: sequence" error
 * that any non-object gets. Each table entry points to one template instantiation per type, so a
 * row is just a type name, its reader and the text to feed it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "account/records_json.hpp"
#include "activity.hpp"
#include "auth/profile_json.hpp"
#include "auth/workos.hpp"
#include "convex/agent_views.hpp"
#include "daemon.hpp"
#include "daemon_process.hpp"
#include "json.hpp"
#include "limits.hpp"
#include "local_api/model.hpp"
#include "mcp/context.hpp"
#include "policy.hpp"
#include "runtime/hosted.hpp"
#include "runtime/records.hpp"

namespace tessarin {
namespace {

// Reads text as T and discards the value. TRY returns the read's error unchanged, so only success
// or the error chain is left to compare.
template <class T>
Result<void> read_as(std::string_view text) {
  TRY(json::read_text<T>(text));
  return {};
}

// Only the records whose peers may send their values as an array read one; every other
// record refuses it as it refuses any value that is not an object.
TEST(RecordForms, OnlyTheRecordsThatOptInReadTheArrayForm) {
  struct Case {
    std::string_view record;
    Result<void> (*read)(std::string_view);
    std::string array;
    std::optional<std::string_view> refusal;  // nullopt: read
  };
  // Nine positional fields for the billing record, reused inside the user and workspace arrays.
  constexpr std::string_view kBilling = R"(["free",null,null,null,null,null,true,null,null])";
  // fmt::format puts kBilling in place of the {} as the last element, so the nested record is read
  // in array form too.
  const std::string user = fmt::format(R"(["u_1","a@b.c",null,{}])", kBilling);
  const std::string workspace = fmt::format(R"(["w1","Home",null,null,1,true,{}])", kBilling);
  const Case cases[] = {
      {"ResponsePolicy", &read_as<policy::ResponsePolicy>, "[true,false]", std::nullopt},
      {"Probe", &read_as<daemon_process::Probe>, R"(["1.0.0",null])", std::nullopt},
      {"LocalReply", &read_as<local_api::model::LocalReply>, R"(["error","busy"])",
       std::nullopt},
      {"DaemonStatus", &read_as<daemon::DaemonStatus>, R"(["w1",null,null,null,true])",
       std::nullopt},
      {"RuntimeAvailability", &read_as<runtime::RuntimeAvailability>, "[true,false]",
       std::nullopt},
      {"AgentView", &read_as<convex::AgentView>, R"(["a1","w1","Ada",null,1,null])",
       std::nullopt},
      {"AgentRuntimeView", &read_as<convex::AgentRuntimeView>,
       R"(["t1","/w","",null,null,"idle",1,2])", std::nullopt},
      {"PingView", &read_as<convex::PingView>,
       R"(["p1","ask","a1","Ada","a2","Bo","hi","sent","queued",1,)"
       R"(null,null,null,null,null,null,null])",
       std::nullopt},
      {"AgentPage", &read_as<local_api::model::AgentPage>, "[[],null]", std::nullopt},
      {"ActivityEvent", &read_as<activity::ActivityEvent>,
       R"(["e1",1,"tool_call","started",["Ada",null],null,"ping",null])", std::nullopt},
      {"Tokens", &read_as<auth::workos::Tokens>, R"(["at","rt",null])", std::nullopt},
      {"WorkosUser", &read_as<auth::workos::WorkosUser>, R"(["u_1","a@b.c",null,null])",
       std::nullopt},
      {"BillingView", &read_as<account::BillingView>, std::string(kBilling), std::nullopt},
      {"UserView", &read_as<account::UserView>, user, std::nullopt},
      {"WorkspaceView", &read_as<account::WorkspaceView>, workspace, std::nullopt},
      {"MemberView", &read_as<account::MemberView>, R"(["u_1","a@b.c",null])", std::nullopt},
      {"Page", &read_as<account::Page>, fmt::format(R"([[{}],true,""])", workspace),
       std::nullopt},
      {"Profile", &read_as<auth::session::Profile>, R"(["u_1","a@b.c",null])",
       "invalid type: sequence, expected struct Profile"},
      {"WireLimits", &read_as<limits::WireLimits>, "[2097152,700000]",
       "invalid type: sequence, expected struct WireLimits"},
      {"HostedAgent", &read_as<runtime::hosted::HostedAgent>,
       R"(["s1","Ada",null,"/w","","idle",1])",
       "invalid type: sequence, expected struct HostedAgent"},
      {"ClientContext", &read_as<mcp::context::ClientContext>, "[null,null,null]",
       "invalid type: sequence, expected struct ClientContext"},
  };
  // SCOPED_TRACE tags every failure with the record name. A refusal must match its message
  // exactly, while a read only has to succeed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const Result<void> read = c.read(c.array);
    if (!c.refusal) {
      EXPECT_TRUE(read) << read.error().chain();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().chain(), *c.refusal);
    }
  }
}

}  // namespace
}  // namespace tessarin
