// The setup commands on a temporary HOME: installing the real command-line tool from the
// application's resources, connecting fake Codex and Claude Code installs, the strict
// reading of the integration request, and the policy push to a running daemon.

#include "commands/setup_commands.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "cli_processes.hpp"
#include "commands/commands.hpp"
#include "commands/supplied.hpp"
#include "json.hpp"
#include "lib.hpp"
#include "paths.hpp"
#include "paths/installation_record.hpp"
#include "policy.hpp"
#include "setup/layout.hpp"
#include "support/credential_stores.hpp"
#include "support/desktop_parts.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/local_api_server.hpp"
#include "support/take.hpp"
#include "support/temp_home.hpp"
#include "update.hpp"

namespace tessarin::desktop::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth::session::Session;
using shell::Answer;

using test::take;

// Builds the argument object install_integrations reads: one "request" key holding "integrations"
// (installMcp, installSkills) and "policy" (readOnly, networkAccess). The flags map in order, so
// integration_request(true, true, true, false) asks for both integrations with a read-only policy
// and no network.
Json integration_request(bool mcp, bool skills, bool read_only, bool network) {
  return Json{{"request",
               {{"integrations", {{"installMcp", mcp}, {"installSkills", skills}}},
                {"policy", {{"readOnly", read_only}, {"networkAccess", network}}}}}};
}

// A user on a temporary HOME with fake `codex` and `claude` on the search path and the
// application's resources in a folder of their own, signed out unless a test signs in. The
// handler serves the whole command table over the managed state.
class SetupCommands : public ::testing::Test {
 protected:
  // The fakes are written before the shell starts, so any command run later finds both `codex` and
  // `claude` on the search path; Supplied is filled before invoke_handler captures it, and a shell
  // that fails to start throws so no test runs against a dead handler.
  SetupCommands() {
    test::write_fake_executable(bin() / "codex", "exit 0");
    test::write_fake_executable(bin() / "claude", "exit 0");
    supplied_->shell = &shell_;
    supplied_->desktop = parts_.desktop;
    supplied_->controller = parts_.controller;
    supplied_->update = parts_.update;
    supplied_->activity = parts_.activity;
    shell::App app;
    app.on_invoke = invoke_handler(supplied_);
    if (!shell_.start(std::move(app))) throw std::runtime_error("the shell did not start");
  }

  // Copies the built command-line binary into the resources folder under the name the installer
  // looks for; ship_fake_tool puts a shell script there instead, whose output decides what version
  // the check sees.
  void ship_real_tool() const {
    fs::create_directories(resources());
    fs::copy_file(test::cli_binary(), resources() / "tessarin");
  }
  void ship_fake_tool(std::string_view script) const {
    test::write_fake_executable(resources() / "tessarin", script);
  }

  // Every command goes through the shell's invoke path and waits up to 30 seconds; no answer in
  // time throws instead of hanging the test.
  Answer call(std::string command, Json arguments = Json::object()) {
    return wait(shell_.invoke(std::move(command), std::move(arguments)));
  }
  static Answer wait(std::future<Answer> answer) {
    if (answer.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no answer");
    return answer.get();
  }

  fs::path home() const { return home_.path(); }
  fs::path bin() const { return outside_.path() / "bin"; }
  fs::path resources() const { return outside_.path() / "resources"; }
  fs::path installed() const { return home() / ".local/bin/tessarin"; }
  fs::path policy_file() const { return home() / ".local/share/tessarin/config.toml"; }

  // Member order matters: home_ and outside_ are built first so the PATH guard can point at
  // outside_'s bin folder, and the session, parts and shell built later see the temporary HOME and
  // the unset workspace variable. Destruction runs in reverse, so the environment is restored
  // after the shell and parts are gone.
  const test::TempHome home_;
  const test::TempDir outside_;
  const test::EnvGuard path_{"PATH", bin().string()};
  const test::EnvGuard no_workspace_{"TESSARIN_WORKSPACE", std::nullopt};
  const std::shared_ptr<test::MemoryCredentialStore> store_ =
      std::make_shared<test::MemoryCredentialStore>();
  test::DesktopParts parts_{take(Session::with_client_id("client_test", store_))};
  // The shell reports a fixed executable path, the test's resources folder and no third path.
  test::FakeShell shell_{shell::ShellPaths{"/opt/tessarin/tessarin-desktop", resources(), std::nullopt}};
  const std::shared_ptr<Supplied> supplied_ = std::make_shared<Supplied>();
};

// User content the integration step must keep: a comment line, top-level keys, another MCP server
// and a profile table.
constexpr std::string_view kCodexConfig = R"(# my settings
model = "o3"
approval_policy = "on-request"

[mcp_servers.docs]
command = "docs-mcp"
args = ["--stdio"]

[profiles.fast]
model = "o4-mini"
)";
// Unrelated keys and another MCP server that must survive the merge into ~/.claude.json.
constexpr std::string_view kClaudeJson =
    R"({"theme":"dark","mcpServers":{"docs":{"type":"stdio","command":"docs-mcp","args":[]}},)"
    R"("projects":{"/work/x":{"allowedTools":["Read"]}}})";
constexpr std::string_view kClaudeSettings = R"j({"model":"opus","permissions":{"allow":["Bash(ls)"]}})j";

// One user from nothing installed to a complete setup, with the snapshot's setup section checked
// after each step: incomplete before the tool, still incomplete with the tool but no agents
// connected, complete once integrations are installed.
TEST_F(SetupCommands, ANewUserInstallsTheToolAndConnectsTheAgents) {
  ship_real_tool();
  test::write_file(home() / ".codex/config.toml", kCodexConfig);
  test::write_file(home() / ".claude.json", kClaudeJson);
  test::write_file(home() / ".claude/settings.json", kClaudeSettings);
  Json setup = call("desktop_snapshot").value["setup"];
  EXPECT_EQ(setup["cli"]["installed"], false);
  EXPECT_EQ(setup["complete"], false);

  const Answer tool = call("install_cli");

  ASSERT_EQ(tool.kind, Answer::Kind::Result) << tool.value;
  EXPECT_EQ(tool.value, (Json{{"path", installed().string()}}));
  // The installed binary must report the application's own version, and the installation record
  // must name the default location.
  EXPECT_EQ(take(tessarin::update::installed_cli_version(installed())), lib::app_version());
  EXPECT_EQ(take(paths::installed_cli_path()), installed());
  // Signed out: the daemon was asked to run and said why it does not.
  EXPECT_EQ(parts_.controller->status(),
            service::ControllerStatus(service::Offline{std::string(service::kSignInRequired)}));
  setup = call("desktop_snapshot").value["setup"];
  EXPECT_EQ(setup["cli"]["installed"], true);
  EXPECT_EQ(setup["complete"], false);  // the agents are detected but not connected

  // Both integrations with a read-only, no-network policy; the answer echoes the policy with
  // snake_case keys and names the config file written.
  const Answer connected = call("install_integrations", integration_request(true, true, true, false));

  ASSERT_EQ(connected.kind, Answer::Kind::Result) << connected.value;
  EXPECT_EQ(connected.value["scope"], "user");
  EXPECT_EQ(connected.value["responsePolicy"], (Json{{"read_only", true}, {"network_access", false}}));
  EXPECT_EQ(connected.value["configPath"], policy_file().string());
  EXPECT_EQ(take(policy::ResponsePolicy::read(policy_file())), (policy::ResponsePolicy{true, false}));

  // Codex reads its MCP servers from `mcp_servers`; the user's own settings and comment stay.
  const std::string codex_text = test::read_file(home() / ".codex/config.toml");
  // Searched in the raw text because a TOML parse drops comments.
  EXPECT_NE(codex_text.find("# my settings\n"), std::string::npos);
  const toml::table codex = toml::parse(codex_text);
  EXPECT_EQ(codex["model"].value<std::string>(), "o3");
  EXPECT_EQ(codex["approval_policy"].value<std::string>(), "on-request");
  EXPECT_EQ(codex["profiles"]["fast"]["model"].value<std::string>(), "o4-mini");
  EXPECT_EQ(codex["mcp_servers"]["docs"]["command"].value<std::string>(), "docs-mcp");
  EXPECT_EQ(codex["mcp_servers"]["tessarin"]["command"].value<std::string>(), installed().string());
  const toml::array* codex_args = codex["mcp_servers"]["tessarin"]["args"].as_array();
  ASSERT_NE(codex_args, nullptr);
  ASSERT_EQ(codex_args->size(), 1u);
  EXPECT_EQ(codex_args->get(0)->value<std::string>(), "mcp");

  // Claude Code reads `mcpServers` of ~/.claude.json and its settings file.
  const Json claude = Json::parse(test::read_file(home() / ".claude.json"));
  EXPECT_EQ(claude["theme"], "dark");
  EXPECT_EQ(claude["projects"], Json::parse(R"({"/work/x":{"allowedTools":["Read"]}})"));
  EXPECT_EQ(claude["mcpServers"]["docs"]["command"], "docs-mcp");
  EXPECT_EQ(claude["mcpServers"]["tessarin"],
            (Json{{"type", "stdio"}, {"command", installed().string()}, {"args", {"mcp"}}}));
  const Json settings = Json::parse(test::read_file(home() / ".claude/settings.json"));
  EXPECT_EQ(settings["model"], "opus");
  EXPECT_EQ(settings["permissions"], Json::parse(R"j({"allow":["Bash(ls)"]})j"));
  EXPECT_EQ(settings["crossSessionInbound"], "accept");
  // Each agent in the layout table must have its skill file under HOME, since installSkills was
  // true.
  for (const setup::layout::Agent& agent : setup::layout::kAgents)
    EXPECT_TRUE(fs::is_regular_file(agent.skill_file(home()))) << agent.id;

  setup = call("desktop_snapshot").value["setup"];
  EXPECT_EQ(setup["complete"], true) << setup;
  for (const Json& agent : setup["agents"]) EXPECT_EQ(agent["mcpInstalled"], true) << agent;
}

// Each case starts with empty resources and ~/.local, then checks that the default location holds
// exactly what it held before: a newer installed tool (99.0.0) is not replaced, and every failure
// writes nothing and leaves no installation record.
TEST_F(SetupCommands, InstallCliKeepsANewerToolAndRefusesAWrongCopy) {
  struct Case {
    std::string_view name;
    std::optional<std::string> shipped;    // none: nothing in the resources
    std::optional<std::string> installed;  // what the default location holds before
    std::optional<std::string> failure;    // the start of the message; none: success
  };
  // The first case ships a copy reporting exactly the app's version, so only the newer installed
  // copy explains why nothing is written.
  const std::string app = lib::app_version().to_string();
  const std::string newer = "echo 'tessarin 99.0.0'";
  const std::vector<Case> cases = {
      {"a newer tool stays", "echo 'tessarin " + app + "'", newer, std::nullopt},
      {"the copy reports another version", "echo 'tessarin 0.0.1'", std::nullopt,
       fmt::format("The downloaded update reports version 0.0.1, but release {} was requested.", app)},
      {"the copy cannot run", "exit 3", std::nullopt, "The downloaded update failed its health check."},
      {"no copy in the resources", std::nullopt, std::nullopt,
       "The bundled tessarin CLI could not be located."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing both folders keeps one case's shipped or installed file out of the next case.
    fs::remove_all(resources());
    fs::remove_all(home() / ".local");
    if (c.shipped) ship_fake_tool(*c.shipped);
    if (c.installed) test::write_fake_executable(installed(), *c.installed);
    const std::optional<std::string> before =
        c.installed ? std::optional(test::read_file(installed())) : std::nullopt;

    const Answer answer = call("install_cli");

    const std::optional<std::string> after =
        fs::exists(installed()) ? std::optional(test::read_file(installed())) : std::nullopt;
    EXPECT_EQ(after, before);
    if (c.failure) {
      EXPECT_EQ(answer.value["operation"], "install_cli");
      EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with(*c.failure)) << answer.value;
      EXPECT_EQ(take(paths::installed_cli_path()), std::nullopt);
      continue;
    }
    EXPECT_EQ(answer.value, (Json{{"path", installed().string()}}));
    EXPECT_EQ(take(paths::installed_cli_path()), installed());
  }
}

// Signed in with a stored token and workspace, so a daemon start is attempted; the fake tool
// answers --version with the app's version and passes the check, but exits 1 for anything else, so
// the controller ends Failed while install_cli still returns the path.
TEST_F(SetupCommands, InstallCliSucceedsWhenTheDaemonCannotStart) {
  ASSERT_TRUE(store_->save("refresh-token"));
  ASSERT_TRUE(Session::set_workspace_id("w1"));
  ship_fake_tool(fmt::format("if [ \"$1\" = --version ]; then echo 'tessarin {}'; exit 0; fi\nexit 1",
                             lib::app_version().to_string()));

  const Answer answer = call("install_cli");

  EXPECT_EQ(answer.value, (Json{{"path", installed().string()}}));
  EXPECT_TRUE(std::holds_alternative<service::Failed>(parts_.controller->status()));
}

// The policy file is written whether or not a daemon listens; a listening daemon gets exactly one
// applyPolicy with the snake_case policy, and only a refusal turns the answer into a non-retryable
// error chaining the saved-policy note with the daemon's reason.
TEST_F(SetupCommands, InstallIntegrationsPushesThePolicyToARunningDaemon) {
  struct Case {
    std::string_view name;
    std::optional<test::Script> daemon;  // none: no daemon listens
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"no daemon", std::nullopt, std::nullopt},
      {"a daemon that acknowledges", test::Script::ok(), std::nullopt},
      {"a daemon that refuses", test::Script::error("busy"),
       "Policy was saved but the running daemon did not acknowledge it.: "
       "tessarin daemon request failed: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::LocalApiServer> daemon;
    if (c.daemon) {
      // The fake server binds the socket path the push uses; it is destroyed at the end of each
      // iteration, so the next case has no listener unless it makes one.
      daemon.emplace(take(paths::socket_path()));
      daemon->on("applyPolicy", *c.daemon);
    }

    const Answer answer = call("install_integrations", integration_request(false, false, false, true));

    // Neither integration asked for: only the policy is written.
    EXPECT_EQ(take(policy::ResponsePolicy::read(policy_file())), (policy::ResponsePolicy{false, true}));
    EXPECT_FALSE(fs::exists(home() / ".codex"));
    EXPECT_FALSE(fs::exists(home() / ".claude.json"));
    if (daemon) {
      ASSERT_EQ(daemon->requests().size(), 1u);
      const Json sent = Json::parse(daemon->requests()[0]);
      EXPECT_EQ(sent["command"], "applyPolicy");
      EXPECT_EQ(sent["policy"], (Json{{"read_only", false}, {"network_access", true}}));
    }
    if (c.failure) {
      EXPECT_EQ(answer.value, (Json{{"operation", "install_integrations"},
                                    {"message", *c.failure},
                                    {"retryable", false}}));
      continue;
    }
    ASSERT_EQ(answer.kind, Answer::Kind::Result) << answer.value;
    // With neither integration chosen, only the policy file is reported and mcp is false.
    EXPECT_EQ(answer.value["installed"], Json::array({policy_file().string()}));
    EXPECT_EQ(answer.value["mcp"], false);
  }
}

// Each malformed argument set is refused twice: by install_integrations called directly on
// strictly parsed JSON, with the error chain compared exactly, and through the shell's request
// path, where only the Refusal kind is checked.
TEST_F(SetupCommands, AnIntegrationRequestIsReadStrictly) {
  struct Case {
    std::string arguments;  // JSON text; repeated keys are kept for the reader to see
    std::string refusal;
  };
  // Reader refusals share this prefix followed by the reader's own reason; a missing or null
  // request has its own message with no prefix.
  const std::string invalid = "The argument request of the command install_integrations is not valid.: ";
  const std::string integrations = R"("integrations":{"installMcp":true,"installSkills":true})";
  const std::string policy = R"("policy":{"readOnly":true,"networkAccess":false})";
  const std::vector<Case> cases = {
      {"{}", "The command install_integrations needs the argument request."},
      {R"({"request":null})", "The command install_integrations needs the argument request."},
      {R"({"request":{)" + integrations + R"(,"policy":{"readOnly":true}}})",
       invalid + "missing field `networkAccess`"},
      {R"({"request":{)" + integrations + "}}", invalid + "missing field `policy`"},
      {R"({"request":{)" + integrations + R"(,"policy":{"readOnly":null,"networkAccess":false}}})",
       invalid + "invalid type: null, expected a boolean"},
      {R"({"request":{)" + integrations + R"(,"policy":{"readOnly":"true","networkAccess":false}}})",
       invalid + R"(invalid type: string "true", expected a boolean)"},
      {R"({"request":{"integrations":"all",)" + policy + "}}",
       invalid + R"(invalid type: string "all", expected struct IntegrationSelection)"},
      {R"({"request":[[true,true],[false,false]]})",
       invalid + "invalid type: sequence, expected struct IntegrationRequest"},
      {R"({"request":{"integrations":[true,true],)" + policy + "}}",
       invalid + "invalid type: sequence, expected struct IntegrationSelection"},
      {R"({"request":{)" + integrations + R"(,"policy":{"readOnly":true,"networkAccess":false,"readOnly":false}}})",
       invalid + "duplicate field `readOnly`"},
      {R"({"request":{)" + policy + "," + integrations + "," + policy + "}}",
       invalid + "duplicate field `policy`"},
      {R"({"request":{)" + integrations + R"(,"policy":{"readOnly":true,"networkAccess":false,"sandbox":true}}})",
       invalid + "unknown field `sandbox`, expected `readOnly` or `networkAccess`"},
      {R"({"request":{)" + integrations + "," + policy + R"(,"dryRun":true}})",
       invalid + "unknown field `dryRun`, expected `integrations` or `policy`"},
  };
  // Read as the handler reads them, before any command code runs; the shell's bridge would
  // already refuse a repeated key in the page's request text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // parse_strict keeps repeated keys so the duplicate-field cases reach the reader.
    const Result<Body> body =
        install_integrations(*supplied_, take(json::parse_strict(c.arguments)));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().chain(), c.refusal);
  }
  for (const Case& c : cases) {
    const Answer answer =
        wait(shell_.invoke_request(R"({"command":"install_integrations","args":)" + c.arguments + "}"));
    EXPECT_EQ(answer.kind, Answer::Kind::Refusal) << c.arguments;
  }
  // Checked once after both loops, so it shows neither path wrote the policy for any case.
  EXPECT_FALSE(fs::exists(policy_file()));
}

}  // namespace
}  // namespace tessarin::desktop::commands
