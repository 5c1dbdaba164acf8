// The whole application as a user meets it: the real start-up, GTK shell, embedded page and
// commands, on a temporary HOME with WorkOS and the backend faked on 127.0.0.1, the real
// `tessarin` tool and stand-in agent tools on PATH. A second thread plays the user: it
// clicks the page's own buttons by evaluating JavaScript in the web view and waits for what
// the page shows, so every step passes the real bridge. A picture of each step is saved
// under the build folder.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "account/account.hpp"
#include "auth/system_store.hpp"
#include "auth/workos.hpp"
#include "cli_processes.hpp"
#include "daemon_process.hpp"
#include "diagnostics/setup.hpp"
#include "embedded_page.hpp"
#include "lib.hpp"
#include "page_assets.hpp"
#include "paths.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "state/desktop_state.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_workos.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "support/test_page.hpp"

namespace tessarin::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::gtk::GtkShell;
using test::FunctionReply;
using Clock = std::chrono::steady_clock;

// The whole walk, so that a hang fails the test well inside CTest's limit.
constexpr auto kWalkLimit = 100s;

// The desktop's shell as the user sees it: everything is the real GTK shell's, except where
// the desktop hands over to something outside this test: the save dialog, which the user
// answers with `saved_to`, and the browser, whose addresses are only recorded.
class UserShell final : public shell::Shell {
 public:
  UserShell(GtkShell& real, fs::path saved_to) : real_(real), saved_to_(std::move(saved_to)) {}

  void post(std::function<void()> work) override { real_.post(std::move(work)); }
  void emit(std::string_view event, const shell::Json& payload) override {
    real_.emit(event, payload);
  }
  void exit(int status) override { real_.exit(status); }
  void restart() override { real_.restart(); }
  [[nodiscard]] const shell::ShellPaths& paths() const override { return real_.paths(); }
  [[nodiscard]] Result<shell::Window*> window(std::string_view label) override {
    return real_.window(label);
  }
  [[nodiscard]] Result<std::optional<shell::Monitor>> monitor_at(shell::Point point) override {
    return real_.monitor_at(point);
  }
  [[nodiscard]] Result<shell::Tray*> create_tray(shell::TrayConfig config) override {
    return real_.create_tray(std::move(config));
  }
  [[nodiscard]] shell::Tray* tray(std::string_view id) override { return real_.tray(id); }
  [[nodiscard]] Result<bool> autostart_enabled() override { return real_.autostart_enabled(); }
  [[nodiscard]] Result<void> set_autostart(bool enabled) override {
    return real_.set_autostart(enabled);
  }
  void save_file(shell::SaveFileRequest, shell::SaveFileDone done) override {
    // Answered later on the main thread, as a dialog closes.
    real_.post([done = std::move(done), path = saved_to_] { done(std::optional(path)); });
  }
  void notify(shell::Notification notification,
              std::function<void(Result<void>)> done) override {
    real_.notify(std::move(notification), std::move(done));
  }
  [[nodiscard]] Result<void> open_url(std::string_view url) override {
    const std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    return {};
  }

  [[nodiscard]] std::vector<std::string> opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  GtkShell& real_;
  const fs::path saved_to_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Wraps the application so that it sees the user's shell in place of the real one.
shell::App through(UserShell& user, shell::App app) {
  return shell::App{
      .setup = [&user, setup = std::move(app.setup)](shell::Shell&) { return setup(user); },
      .on_run_event = [&user, on_event = std::move(app.on_run_event)](
                          shell::Shell&, shell::RunEvent& event) { on_event(user, event); },
      .on_invoke = std::move(app.on_invoke),
  };
}

struct Evaluation {
  std::promise<std::string> result;
};

void evaluated(GObject* view, GAsyncResult* outcome, gpointer raw) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(raw));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
  if (value == nullptr) {
    evaluation->result.set_value(fmt::format("error: {}", error->message));
    g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  evaluation->result.set_value(text);
  g_free(text);
  g_object_unref(value);
}

void snapshot_taken(GObject* view, GAsyncResult* outcome, gpointer raw) {
  std::unique_ptr<std::promise<std::string>> done(static_cast<std::promise<std::string>*>(raw));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), outcome,
                                                                 &error);
  if (surface == nullptr) {
    done->set_value(error->message);
    g_error_free(error);
    return;
  }
  const char* path = static_cast<const char*>(g_object_get_data(view, "tessarin-picture"));
  const cairo_status_t written = cairo_surface_write_to_png(surface, path);
  cairo_surface_destroy(surface);
  done->set_value(written == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(written));
}

// The user at the dashboard, on a thread of its own: every look and click runs on the main
// thread and is waited for here.
class User {
 public:
  User(GtkShell& shell, fs::path pictures) : shell_(shell), pictures_(std::move(pictures)) {}

  // Runs `script`, an expression, in the page and gives its value as text.
  std::string evaluate(const std::string& script) {
    auto evaluation = std::make_unique<Evaluation>();
    std::future<std::string> result = evaluation->result.get_future();
    shell_.post([this, script, evaluation = evaluation.release()] {
      webkit_web_view_evaluate_javascript(shell_.web_view(), script.c_str(), -1, nullptr, nullptr,
                                          nullptr, evaluated, evaluation);
    });
    if (result.wait_for(10s) != std::future_status::ready)
      throw std::runtime_error("The page did not answer: " + script);
    return result.get();
  }

  // Waits until the page's text contains `text`.
  void wait_for_text(const std::string& text, std::chrono::seconds limit = 20s) {
    wait_until(fmt::format("document.body.innerText.includes({})", quoted(text)), limit,
               fmt::format("the text {:?}", text));
  }

  // Waits until the expression `condition` is true in the page.
  void wait_until(const std::string& condition, std::chrono::seconds limit,
                  const std::string& what) {
    if (!shows(condition, limit))
      throw std::runtime_error(fmt::format("The page never showed {}; it shows:\n{}", what,
                                           evaluate("document.body.innerText")));
  }

  // Whether the expression `condition` becomes true in the page within `limit`.
  bool shows(const std::string& condition, std::chrono::seconds limit) {
    for (const auto deadline = Clock::now() + limit;;) {
      if (evaluate(fmt::format("String(!!({}))", condition)) == "true") return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
  }

  // Clicks the enabled button (or summary) whose text is `label`, once it is there.
  void click(const std::string& label) {
    const std::string find = fmt::format(
        "[...document.querySelectorAll('button, summary')].find((b) => !b.disabled && "
        "b.textContent.trim() === {})",
        quoted(label));
    wait_until(find, 20s, fmt::format("a button {:?}", label));
    press(find);
  }

  // Clicks the button `label` in the row that names `row`.
  void click_in_row(const std::string& row, const std::string& label) {
    const std::string find = fmt::format(
        "[...document.querySelectorAll('.row')].filter((r) => r.querySelector('.row-main')"
        "?.textContent === {}).flatMap((r) => [...r.querySelectorAll('button')]).find((b) => "
        "!b.disabled && b.textContent.trim() === {})",
        quoted(row), quoted(label));
    wait_until(find, 20s, fmt::format("a button {:?} beside {:?}", label, row));
    press(find);
  }

  // Clicks the button that the expression `find` gives, after this evaluation has answered:
  // a click may end the application.
  void press(const std::string& find) {
    evaluate(fmt::format("setTimeout(() => ({}).click()), 'pressed'", find));
  }

  // Saves a picture of the web view as "<name>.png".
  void picture(const std::string& name) {
    const fs::path path = pictures_ / (name + ".png");
    auto done = std::make_unique<std::promise<std::string>>();
    std::future<std::string> outcome = done->get_future();
    shell_.post([this, path, done = done.release()] {
      WebKitWebView* view = shell_.web_view();
      g_object_set_data_full(G_OBJECT(view), "tessarin-picture", g_strdup(path.c_str()), g_free);
      webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_taken, done);
    });
    if (outcome.wait_for(10s) != std::future_status::ready)
      throw std::runtime_error("No picture of the page was taken for " + name);
    if (const std::string failure = outcome.get(); !failure.empty())
      throw std::runtime_error(fmt::format("The picture {} failed: {}", name, failure));
  }

 private:
  static std::string quoted(const std::string& text) { return shell::Json(text).dump(); }

  GtkShell& shell_;
  const fs::path pictures_;
};

constexpr std::string_view kProfile =
    R"({"id":"user_01FAKE","email":"ada@example.com","name":"Ada Lovelace",)"
    R"("billing":{"plan":"free","granted":false}})";

std::string workspace(std::string_view id, std::string_view name) {
  return fmt::format(R"({{"id":"{}","name":"{}","teamId":null,"syncError":null,"memberCount":1,)"
                     R"("admin":true,"billing":{{"plan":"free","granted":false}}}})",
                     id, name);
}

// A user who has never run tessarin: a fresh HOME with stand-in Codex and Claude Code tools
// on PATH, WorkOS and the backend on 127.0.0.1 serving Ada with two workspaces.
class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    workos.rotate();
    workos.script_device_sign_in(1);
    backend.script("users:me", FunctionReply::returns(std::string(kProfile)));
    backend.script("users:ensureMe", FunctionReply::returns(R"("user_01FAKE")"));
    backend.script("workspaces:listMine",
                   FunctionReply::returns(fmt::format(
                       R"({{"workspaces":[{},{}],"isDone":true,"continueCursor":""}})",
                       workspace("w-home", "Home"), workspace("w-lab", "Lab"))));
    backend.script("workspaces:get", FunctionReply::returns(workspace("w-lab", "Lab")));
    for (const char* agent : {"codex", "claude"})
      test::write_fake_executable(home.path() / "agents" / agent, "exit 0");
    fs::create_directories(pictures);
  }

  // A walk cut short leaves no daemon behind.
  ~EndToEnd() override { (void)daemon_process::stop_running(); }

  // The state as the application makes it, reaching the fake WorkOS.
  [[nodiscard]] std::function<Result<std::shared_ptr<state::DesktopState>>()> desktop_state()
      const {
    return [origin = workos.origin(), base = workos.base()]()
               -> Result<std::shared_ptr<state::DesktopState>> {
      const auth::session::Refresh refresh = [base](std::string client, std::string token) {
        return auth::workos::refresh_at(base, client, token);
      };
      auth::session::Session session = TRY(auth::session::Session::with_client_id(
          "client_e2e", std::make_shared<auth::system_store::SystemCredentialStore>()));
      return std::make_shared<state::DesktopState>(
          std::move(session),
          state::Services{
              .refresh = refresh,
              .connect = [refresh](const auth::session::Session& s) {
                return account::Account::connect(s, convex::ConnectOptions{.refresh = refresh});
              },
              .workos_origin = origin,
          });
    };
  }

  const test::TempHome home;
  const test::EnvGuard path{
      "PATH", fmt::format("{}:{}:/usr/local/bin:/usr/bin:/bin", (home.path() / ".local/bin").string(),
                          (home.path() / "agents").string())};
  const test::EnvGuard no_workspace{"TESSARIN_WORKSPACE", std::nullopt};
  test::FakeWorkos workos;
  test::FakeBackend backend;
  const test::EnvGuard deployment{"TESSARIN_CONVEX_URL", backend.url()};
  const test::EnvGuard client_id{"TESSARIN_WORKOS_CLIENT_ID", "client_e2e"};
  const fs::path pictures = fs::path(TESSARIN_E2E_PICTURES);
  const fs::path archive = home.path() / "tessarin-logs.zip";
};

// Where the sessions' agents appear in the Live tab: a row naming both ends.
std::string exchange_shown(std::string_view actor, std::string_view peer) {
  return fmt::format(
      "[...document.querySelectorAll('.activity-row')].some((row) => {{"
      " const names = [...row.querySelectorAll('.route-name')].map((n) => n.textContent);"
      " return names[0] === {} && names[1] === {}; }})",
      shell::Json(actor).dump(), shell::Json(peer).dump());
}

void walk(User& user, const fs::path& home, const fs::path& archive, const UserShell& desk) {
  const fs::path state = home / ".local/share/tessarin";

  user.wait_for_text("Set up tessarin");
  user.picture("01-setup-wizard");

  user.click("Sign in");
  user.wait_for_text("ABCD-EFGH");
  user.picture("02-sign-in-code");
  user.wait_for_text("Ada Lovelace");
  EXPECT_FALSE(desk.opened().empty()) << "the verification page was never opened";

  user.click("Install CLI");
  user.wait_for_text(home.string() + "/.local/bin/tessarin");
  user.picture("03-cli-installed");

  user.click("Connect agents");
  user.wait_for_text("Codex: connected · Claude Code: connected");
  user.picture("04-agents-connected");
  EXPECT_NE(test::read_file(home / ".codex/config.toml").find("tessarin"), std::string::npos);

  user.click_in_row("Lab", "Select");
  user.click("Open dashboard");
  user.wait_for_text("Synced", 30s);
  user.picture("05-daemon-running");
  ASSERT_TRUE(fs::exists(*paths::socket_path())) << "the daemon is not listening";

  {
    fs::create_directories(home / "alpha");
    fs::create_directories(home / "beta");
    test::McpProcess alice(home / "alpha");
    test::McpProcess bob(home / "beta");
    alice.initialize("claude-code");
    bob.initialize("codex");
    std::string bob_id;
    for (const auto deadline = Clock::now() + 10s; bob_id.empty() && Clock::now() < deadline;) {
      const test::ToolReply agents = alice.tool("list_agents");
      for (const auto& agent : agents.data["agents"])
        if (agent["name"] == "codex (beta)") bob_id = agent["id"];
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(bob_id.empty()) << "the second session never joined";
    // The activity stream is live only, and the watch joins the daemon that the workspace
    // choice started a few seconds late: like an agent that got no reaction, ping again.
    const std::string exchange = exchange_shown("claude-code (alpha)", "codex (beta)");
    bool shown = false;
    for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
      const test::ToolReply pinged =
          alice.tool("ping_agent", {{"agent", bob_id}, {"message", "I am refactoring paths.cpp"}});
      ASSERT_FALSE(pinged.is_error) << pinged.text;
      shown = user.shows(exchange, 4s);
    }
    user.wait_until(exchange, 1s, "the exchange between the two sessions");
    user.picture("06-live-exchange");
  }

  user.click("Setup");
  user.click("Diagnostics");
  user.click("Export logs");
  user.wait_for_text("Logs saved to " + archive.string());
  user.picture("07-logs-exported");
  EXPECT_GT(fs::file_size(archive), 0u);

  user.click("Uninstall tessarin");
  user.click("Confirm uninstall");
  user.wait_for_text("Uninstall report", 30s);
  user.picture("08-uninstalled");
  EXPECT_FALSE(fs::exists(home / ".local/bin/tessarin"));
  EXPECT_FALSE(fs::exists(state / "session.toml"));
  const fs::path codex_config = home / ".codex/config.toml";
  EXPECT_TRUE(!fs::exists(codex_config) ||
              test::read_file(codex_config).find("tessarin") == std::string::npos);
  user.click("Quit tessarin");
}

TEST_F(EndToEnd, AUserSetsUpPingsExportsLogsAndUninstalls) {
  // As the application starts: its log is what the user exports.
  diagnostics::init(diagnostics::ProcessKind::Desktop);
  shell::gtk::ShellOptions options = test::options_for(
      embedded_page::find, std::string(page_assets::content_security_policy()),
      home.path() / ".local/share/tessarin/webview");
  options.window = lib::main_window();
  Result<std::unique_ptr<GtkShell>> created = GtkShell::create(std::move(options));
  ASSERT_TRUE(created) << created.error().chain();
  GtkShell& real = **created;
  UserShell desk(real, archive);

  auto context = std::make_shared<lib::Context>();
  context->arguments = {"tessarin-desktop"};
  context->dashboard = lib::tray_dashboard(context);
  context->desktop_state = desktop_state();

  User user(real, pictures);
  std::jthread walker([&] {
    try {
      walk(user, home.path(), archive, desk);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
      real.exit(1);
    }
    if (HasFatalFailure()) real.exit(1);
  });
  const guint watchdog = g_timeout_add_seconds(
      std::chrono::seconds(kWalkLimit).count(),
      [](gpointer shell) {
        ADD_FAILURE() << "The walk did not end within its time limit.";
        static_cast<GtkShell*>(shell)->exit(2);
        return G_SOURCE_REMOVE;
      },
      &real);
  EXPECT_EQ(real.run(through(desk, lib::make_app(context))), 0);
  g_source_remove(watchdog);
  lib::stop_background_work(*context);
}

}  // namespace
}  // namespace tessarin::desktop
