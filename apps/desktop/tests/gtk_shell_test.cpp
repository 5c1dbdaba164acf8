#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <thread>

#include "shell/gtk/gtk_shell.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace tessarin::desktop {
namespace {

using shell::Json;

namespace fs = std::filesystem;
using shell::Invocation;
using shell::gtk::GtkShell;

constexpr const char* kPolicy = "default-src 'self'; connect-src 'self'";
constexpr guint kTimeLimitSeconds = 45;

// The page's files for one test: path -> (mime type, text).
using Files = std::map<std::string, std::pair<std::string, std::string>, std::less<>>;

// The bridge as a page uses it, written out plainly so that the test needs no page build.
constexpr const char* kBridgeScript = R"JS(
const handler = window.webkit.messageHandlers.tessarin;
export function invoke(command, args) {
  return handler.postMessage(JSON.stringify({ command, args })).then((reply) => {
    const envelope = JSON.parse(reply);
    if ("error" in envelope) throw envelope.error;
    return envelope.result;
  });
}
)JS";

Files page_with(std::string main_script) {
  return Files{
      {"/index.html",
       {"text/html",
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<script type=\"module\" src=\"/main.js\"></script></head><body>test</body></html>"}},
      {"/bridge.js", {"text/javascript", kBridgeScript}},
      {"/main.js", {"text/javascript", std::move(main_script)}},
  };
}

shell::page_server::PageLookup lookup(const Files& files) {
  return [&files](std::string_view path) -> std::optional<shell::page_server::PageFile> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return shell::page_server::PageFile{found->second.first, found->second.second};
  };
}

shell::WindowConfig main_window_config() {
  return shell::WindowConfig{"main", "Tessarin", "index.html", 400,  640,  false,
                             false,  false,      true,         true, true, true};
}

shell::gtk::ShellOptions options_for(const Files& files, const fs::path& data_dir) {
  shell::gtk::ShellOptions options;
  options.arguments = {"tessarin_desktop_gtk_tests"};
  options.window = main_window_config();
  options.page_files = lookup(files);
  options.content_security_policy = kPolicy;
  options.page_data_dir = data_dir;
  return options;
}

std::unique_ptr<GtkShell> make_shell(shell::gtk::ShellOptions options) {
  Result<std::unique_ptr<GtkShell>> created = GtkShell::create(std::move(options));
  if (!created) ADD_FAILURE() << created.error().chain();
  return created ? std::move(*created) : nullptr;
}

// Ends a run that hangs, so a broken bridge fails the test instead of stalling CI.
void limit_time(GtkShell& shell) {
  g_timeout_add_seconds(
      kTimeLimitSeconds,
      [](gpointer data) {
        ADD_FAILURE() << "The page did not finish within the time limit.";
        static_cast<GtkShell*>(data)->exit(2);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

constexpr const char* kBridgePage = R"JS(
import { invoke } from "./bridge.js";
window.__tessarinEvent = (event, payload) => {
  if (event === "navigate") {
    location.href = JSON.parse(payload).url;
    return;
  }
  invoke(event === "still-here" ? "still_here" : "event_seen", { event, payload, href: location.href });
};
const echoed = await invoke("echo", { value: 42, text: "caf\u00e9" });
let refusal = null;
try { await invoke("no_such_command", {}); } catch (e) { refusal = e; }
let commandError = null;
try { await invoke("fails", {}); } catch (e) { commandError = e; }
let evalBlocked = false;
try { eval("1"); } catch (e) { evalBlocked = e instanceof EvalError; }
const opened = window.open("tessarin://app/index.html") !== null;
const policy = (await fetch("/index.html")).headers.get("Content-Security-Policy");
await invoke("report", { echoed, refusal, commandError, evalBlocked, opened, policy });
)JS";

TEST(GtkShell, ThePageTalksToTheShellThroughTheBridgeAndStaysOnItsOrigin) {
  test::TempDir data;
  const Files files = page_with(kBridgePage);
  std::vector<std::string> refused;
  GtkShell* running = nullptr;
  shell::gtk::ShellOptions options = options_for(files, data.path());
  options.on_navigation_refused = [&](std::string_view uri) {
    refused.emplace_back(uri);
    // Asked only now, so the answer shows where the page is after the refusal.
    if (uri == "tessarin://elsewhere/x") running->emit("still-here", Json::object());
  };
  std::unique_ptr<GtkShell> shell = make_shell(std::move(options));
  ASSERT_TRUE(shell);
  running = shell.get();

  std::vector<std::jthread> workers;
  Json report;
  std::vector<Json> events;
  std::string still_at;
  bool ready = false;

  shell::App app;
  app.setup = [&](shell::Shell& s) -> Result<void> {
    const shell::Window* window = TRY(s.window("main"));
    EXPECT_EQ(window->label(), "main");
    return {};
  };
  app.on_run_event = [&](shell::Shell&, shell::RunEvent& event) {
    if (event.kind() == shell::RunEventKind::Ready) ready = true;
  };
  app.on_invoke = [&](Invocation& call) {
    if (call.command == "echo") {
      // Task commands answer later, from a thread of their own.
      workers.emplace_back([reply = call.reply, args = call.arguments] { reply.resolve(args); });
    } else if (call.command == "fails") {
      call.reply.reject(
          Json{{"operation", "fails"}, {"message", "It broke."}, {"retryable", false}});
    } else if (call.command == "report") {
      report = call.arguments;
      call.reply.resolve(nullptr);
      std::jthread([&s = *shell] {
        s.emit("tick", Json{{"n", 0}, {"text", "</script>\"'\\\u2028`${x}`"}});
        s.emit("tick", Json{{"n", 1}});
        s.emit("tick", Json{{"n", 2}});
      }).join();
    } else if (call.command == "event_seen") {
      events.push_back(Json::parse(call.arguments["payload"].get<std::string>()));
      call.reply.resolve(nullptr);
      if (events.size() == 3) shell->emit("navigate", Json{{"url", "tessarin://elsewhere/x"}});
    } else if (call.command == "still_here") {
      still_at = call.arguments["href"].get<std::string>();
      call.reply.resolve(nullptr);
      shell->exit(0);
    } else {
      return false;
    }
    return true;
  };
  limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  workers.clear();

  EXPECT_TRUE(ready);
  EXPECT_EQ(report["echoed"], (Json{{"value", 42}, {"text", "café"}}));
  EXPECT_EQ(report["refusal"], Json(shell::unknown_command_text("no_such_command")));
  EXPECT_EQ(report["commandError"],
            (Json{{"operation", "fails"}, {"message", "It broke."}, {"retryable", false}}));
  EXPECT_EQ(report["evalBlocked"], true) << "the policy allows no eval";
  EXPECT_EQ(report["opened"], false) << "the page opens no windows";
  EXPECT_EQ(report["policy"], kPolicy);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Json{{"n", 0}, {"text", "</script>\"'\\\u2028`${x}`"}}));
  EXPECT_EQ(events[1], (Json{{"n", 1}}));
  EXPECT_EQ(events[2], (Json{{"n", 2}}));
  EXPECT_NE(std::find(refused.begin(), refused.end(), "tessarin://elsewhere/x"), refused.end());
  EXPECT_EQ(still_at, "tessarin://app/index.html");
}

}  // namespace
}  // namespace tessarin::desktop
