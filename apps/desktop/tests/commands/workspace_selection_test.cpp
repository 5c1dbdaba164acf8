/*
 * Tests of the select_workspace and leave_workspace commands, run on a signed-in desk whose
 * backend is scripted. Each test builds a Desk, calls a command with a workspaceId, then checks
 * three effects: the selection stored in the session, the daemon controller's status, and the
 * workspaces:leave messages the backend received. Selecting trims the id, saves it and restarts
 * the daemon. Leaving calls the backend first, then clears and stops only when the workspace left
 * is the stored one. One test calls leave directly on a second DesktopState with a short request
 * limit to reach the timeout.
 */
#include "commands/workspace_selection.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "commands/commands.hpp"
#include "commands/supplied.hpp"
#include "support/desktop_parts.hpp"
#include "support/env_guard.hpp"
#include "support/signed_in.hpp"
#include "support/signed_in_desk.hpp"

namespace tessarin::desktop::commands {
namespace {

using namespace std::chrono_literals;
using auth::session::Session;
using shell::Answer;
using test::FunctionReply;
using test::SignedIn;

service::ControllerStatus offline(std::string_view detail) {
  return service::Offline{std::string(detail)};
}

// A controller never asked to start reports Offline with kNotStarted; tests compare against this
// value to show that no restart or stop happened.
const service::ControllerStatus kUntouched = offline(service::kNotStarted);

// A signed-in user with a stored selection, the handler over the managed state, and the
// backend's leave scripted to succeed. The daemon's tool does not exist, so a restart that
// may start records why it failed and a signed-out restart records the sign-in reason.
struct Desk : test::SignedInDesk {
  // The leave reply is scripted before start(), so every test begins with a backend that answers
  // workspaces:leave with null; tests that need a refusal or silence script it again afterwards.
  explicit Desk(const std::optional<std::string>& selected) : SignedInDesk(selected) {
    signed_in.backend.script("workspaces:leave", FunctionReply::returns("null"));
    start();
  }

  Answer call(std::string command, std::string_view workspace_id) {
    return SignedInDesk::call(std::move(command), shell::Json{{"workspaceId", workspace_id}});
  }

  // The backend calls of `workspaces:leave`, as sent.
  std::vector<std::string> leaves() const {
    // Matches by substring over every backend message, so the size of the result is the number of
    // leave calls the backend saw.
    std::vector<std::string> texts;
    for (const test::ReceivedMessage& message : signed_in.backend.messages())
      if (message.text.find("workspaces:leave") != std::string::npos) texts.push_back(message.text);
    return texts;
  }

  static std::optional<std::string> stored() { return SignedIn::take(Session::workspace_id()); }
};

TEST(WorkspaceSelection, SelectingSavesTheTrimmedIdAndRestartsTheDaemon) {
  Desk desk("w0");
  // With the credential store cleared, the restart stops at the sign-in reason instead of trying
  // the missing daemon tool.
  ASSERT_TRUE(desk.signed_in.store->clear());  // signed out: the restart says so

  // Leading and trailing spaces, tabs and newlines are trimmed, so " \tw1 \n" is saved as "w1".
  const Answer answer = desk.call("select_workspace", " \tw1 \n");

  EXPECT_EQ(answer.kind, Answer::Kind::Result) << answer.value;
  EXPECT_EQ(answer.value, shell::Json());
  EXPECT_EQ(Desk::stored(), "w1");
  EXPECT_EQ(desk.parts.controller->status(), offline(service::kSignInRequired));
}

// Still signed in, the restart tries the daemon tool, which does not exist, so the command errors;
// the new id was saved before the restart and stays saved.
TEST(WorkspaceSelection, ARestartThatFailsLeavesTheNewSelectionSaved) {
  Desk desk("w0");
  const Answer answer = desk.call("select_workspace", "w1");
  EXPECT_EQ(answer.kind, Answer::Kind::CommandError);
  EXPECT_EQ(answer.value["operation"], "select_workspace");
  EXPECT_TRUE(
      answer.value["message"].get<std::string>().starts_with("Could not start the tessarin daemon"))
      << answer.value;
  EXPECT_EQ(Desk::stored(), "w1");
}

TEST(WorkspaceSelection, AnInvalidIdChangesNothingAndReachesNoBackend) {
  struct Case {
    std::string given;
    std::string message;
  };
  // Trimming runs before validation: " \t " becomes "" and " w 1 " becomes "w 1", which still has
  // an inner space; the message quotes the trimmed id with its quote and newline escaped.
  const std::vector<Case> cases = {
      {" w 1 ", R"(Workspace id "w 1" is not valid.)"},
      {"", R"(Workspace id "" is not valid.)"},
      {" \t ", R"(Workspace id "" is not valid.)"},
      {"w\"1\n2", R"(Workspace id "w\"1\n2" is not valid.)"},
  };
  Desk desk("w0");
  for (const std::string command : {"select_workspace", "leave_workspace"}) {
    for (const Case& c : cases) {
      const Answer answer = desk.call(command, c.given);
      EXPECT_EQ(
          answer.value,
          (shell::Json{{"operation", command}, {"message", c.message}, {"retryable", false}}));
    }
  }
  // Both commands refuse before touching the stored selection, the daemon or the backend.
  EXPECT_EQ(Desk::stored(), "w0");
  EXPECT_EQ(desk.parts.controller->status(), kUntouched);
  EXPECT_TRUE(desk.leaves().empty());
}

TEST(WorkspaceSelection, LeavingClearsAndStopsOnlyForTheStoredSelection) {
  struct Case {
    std::string situation;
    std::optional<std::string> stored;
    std::optional<std::string> forced;  // TESSARIN_WORKSPACE
    std::optional<std::string> stored_after;
    service::ControllerStatus status;
  };
  const std::vector<Case> cases = {
      {"the selected one", "w1", std::nullopt, std::nullopt, offline(service::kNoWorkspace)},
      {"another one", "w2", std::nullopt, "w2", kUntouched},
      {"one forced by the environment only", "w2", "w1", "w2", kUntouched},
      {"with nothing stored", std::nullopt, std::nullopt, std::nullopt, kUntouched},
  };
  // " w1 " is trimmed and sent as w1 to the backend in every case, but only a stored w1 is cleared
  // and the daemon stopped with kNoWorkspace; a TESSARIN_WORKSPACE of w1 does not count as stored,
  // so w2 stays and the daemon is untouched.
  for (const Case& c : cases) {
    Desk desk(c.stored);
    const test::EnvGuard forced("TESSARIN_WORKSPACE", c.forced);

    const Answer answer = desk.call("leave_workspace", " w1 ");

    EXPECT_EQ(answer.kind, Answer::Kind::Result) << c.situation << ": " << answer.value;
    EXPECT_EQ(Desk::stored(), c.stored_after) << c.situation;
    EXPECT_EQ(desk.parts.controller->status(), c.status) << c.situation;
    ASSERT_EQ(desk.leaves().size(), 1u);
    EXPECT_NE(desk.leaves()[0].find(R"("workspaceId":"w1")"), std::string::npos)
        << desk.leaves()[0];
  }
}

TEST(WorkspaceSelection, ALeaveTheBackendRefusesKeepsTheSelection) {
  Desk desk("w1");
  desk.signed_in.backend.script("workspaces:leave",
                                FunctionReply::fails("Not a member of this workspace."));
  const Answer answer = desk.call("leave_workspace", "w1");
  // The backend's refusal comes back prefixed with the function name, and nothing local changes.
  EXPECT_EQ(answer.value["message"],
            "Convex function workspaces:leave failed: Not a member of this workspace.");
  EXPECT_EQ(Desk::stored(), "w1");
  EXPECT_EQ(desk.parts.controller->status(), kUntouched);
}

TEST(WorkspaceSelection, ALeaveCutOffAtItsLimitKeepsTheSelection) {
  Desk desk("w1");
  desk.signed_in.backend.script("workspaces:leave", FunctionReply::unanswered());
  // A second state over the same session with a 300 ms request limit, so the unanswered leave
  // fails quickly; leave is called on it directly rather than through the shell.
  state::DesktopState impatient(desk.signed_in.session,
                                state::Services{.refresh = desk.signed_in.refresh(),
                                                .connect =
                                                    [&desk](const Session& session) {
                                                      return account::Account::connect(
                                                          session, desk.signed_in.options());
                                                    }},
                                state::Timings{.request = 300ms});

  const Result<bool> left = leave(impatient, "w1");

  ASSERT_FALSE(left.has_value());
  EXPECT_EQ(left.error().chain(), "The tessarin request timed out.");
  EXPECT_EQ(Desk::stored(), "w1");
}

}  // namespace
}  // namespace tessarin::desktop::commands
