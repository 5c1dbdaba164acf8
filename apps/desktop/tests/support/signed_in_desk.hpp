#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "account/account.hpp"
#include "commands/commands.hpp"
#include "commands/supplied.hpp"
#include "support/desktop_parts.hpp"
#include "support/files.hpp"
#include "support/signed_in.hpp"

namespace tessarin::test {

// A signed-in user on a temporary HOME: the stored profile (with a selected workspace when
// one is given), a backend that knows the user, and the command handler over the managed
// state, started on the shell double.
struct SignedInDesk {
  explicit SignedInDesk(const std::optional<std::string>& selected = std::nullopt,
                        desktop::state::Timings timings = {})
      : parts(signed_in.session,
              desktop::state::Services{
                  .refresh = signed_in.refresh(),
                  .connect =
                      [this](const auth::session::Session& session) {
                        return account::Account::connect(session, signed_in.options());
                      }},
              timings) {
    // Top-level keys before the user's table.
    write_file(signed_in.home.path() / ".local/share/tessarin/session.toml",
               (selected ? "workspaceId = \"" + *selected + "\"\n" : std::string()) +
                   "[user]\nid = \"user_01FAKE\"\nemail = \"ada@example.com\"\n");
    signed_in.backend.script(
        "users:me", FunctionReply::returns(R"({"id":"user_01FAKE","email":"ada@example.com",)"
                                           R"("billing":{"plan":"free","granted":false}})"));
    signed_in.backend.script("users:ensureMe", FunctionReply::returns(R"("user_01FAKE")"));
  }

  // Starts the handler; a test may replace managed state first.
  void start() {
    supplied->shell = &parts.shell;
    supplied->desktop = parts.desktop;
    supplied->controller = parts.controller;
    desktop::shell::App app;
    app.on_invoke = desktop::commands::invoke_handler(supplied);
    if (!parts.shell.start(std::move(app))) throw std::runtime_error("the shell did not start");
  }

  desktop::shell::Answer call(std::string command, Json arguments) {
    std::future<desktop::shell::Answer> answer =
        parts.shell.invoke(std::move(command), std::move(arguments));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      throw std::runtime_error("no answer");
    return answer.get();
  }

  SignedIn signed_in;
  DesktopParts parts;
  std::shared_ptr<desktop::commands::Supplied> supplied =
      std::make_shared<desktop::commands::Supplied>();
};

}  // namespace tessarin::test
