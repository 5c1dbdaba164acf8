/*
 * Checks command_error, which turns a failed dashboard command's Error or plain text into a
 * CommandError. The result carries the operation, a one-line message and retryable false, and one
 * warning is logged as it is built. The JSON test fixes the key order the page receives.
 */
#include "state/command_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "diagnostics/capture.hpp"

namespace tessarin::desktop::state {
namespace {

TEST(CommandError, GivesTheWholeChainOnOneLineAndLogsItOnce) {
  struct Case {
    std::variant<Error, std::string> failure;
    std::string message;
  };
  // The Error case shows the chain joined outermost first, with ": " between contexts. The string
  // case passes through unchanged.
  const Case cases[] = {
      {Error::other("The connection closed.")
           .context("Convex member list request failed.")
           .context("Could not list the members."),
       "Could not list the members.: Convex member list request failed.: The connection closed."},
      {std::string("No clean uninstall has completed: the application keeps running."),
       "No clean uninstall has completed: the application keeps running."},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so each case sees only its own log event.
    const diagnostics::Capture capture;
    const CommandError error = std::visit(
        [](const auto& failure) { return command_error("workspace_members", failure); },
        c.failure);

    EXPECT_EQ(error, (CommandError{"workspace_members", c.message, false}));
    const std::vector<diagnostics::Captured> events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, diagnostics::Level::Warn);
    EXPECT_EQ(events[0].target, "tessarin_desktop_lib::state");
    EXPECT_EQ(events[0].record.message, "A dashboard command failed.");
    const auto& fields = events[0].record.fields;
    // Only operation and error are logged as fields, and error holds the same text that the page
    // gets.
    EXPECT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.at("operation"), "workspace_members");
    EXPECT_EQ(fields.at("error"), c.message);
  }
}

TEST(CommandError, ItsJsonHasOperationMessageAndRetryableInThisOrder) {
  EXPECT_EQ(to_json(CommandError{"sign_in_poll", "Still waiting.", true}).dump(),
            R"({"operation":"sign_in_poll","message":"Still waiting.","retryable":true})");
}

}  // namespace
}  // namespace tessarin::desktop::state
