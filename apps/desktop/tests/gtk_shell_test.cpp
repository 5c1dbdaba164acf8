/*
 * Runs the GTK shell for real against small test pages and checks what the page and the desktop
 * see: the script bridge, origin and content policies, the built page's style, fault reporting,
 * stored data, restarts, reopening a running instance, the window, the tray and notifications.
 * Each test builds a shell from options and hands it an App whose setup, on_run_event and
 * on_invoke callbacks drive the run. It bounds the run with limit_time, ends it by calling exit
 * from a callback, and then checks what the callbacks captured. Cases that need fresh processes
 * spawn the probe binary. Small services built on BusService stand in for a tray watcher and the
 * notification service on the session bus.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "embedded_page.hpp"
#include "page_assets.hpp"
#include "runtime/panic.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/env_guard.hpp"
#include "support/fake_http_server.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "support/test_page.hpp"

// Handed to posix_spawn so the probe inherits this process's environment.
extern char** environ;

namespace tessarin::desktop {
namespace {

using shell::Json;

namespace fs = std::filesystem;
using shell::Invocation;
using shell::gtk::GtkShell;

// On failure, records the error chain as a test failure and returns null, so each caller follows
// with ASSERT_TRUE(shell).
std::unique_ptr<GtkShell> make_shell(shell::gtk::ShellOptions options) {
  Result<std::unique_ptr<GtkShell>> created = GtkShell::create(std::move(options));
  if (!created) ADD_FAILURE() << created.error().chain();
  return created ? std::move(*created) : nullptr;
}

// Keeps the arguments of a call from the page as its report, answers it and ends the run.
std::function<bool(Invocation&)> take_report(GtkShell& shell, Json& report) {
  // Captures shell and report by reference, so both must outlive the run. Returning true marks the
  // call as handled. The other handlers return false for commands they don't know, and the shell
  // answers those with its unknown-command refusal.
  return [&shell, &report](Invocation& call) {
    report = call.arguments;
    call.reply.resolve(nullptr);
    shell.exit(0);
    return true;
  };
}

// The page echoes a value through a command answered from a worker thread, calls an unknown
// command and a failing one, and tries eval and window.open. It also reads the policy header it
// was served, then reports all of it. Shell events arrive through window.__tessarinEvent:
// "navigate" moves the page, and any other event is sent back as a command.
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
  const test::PageFiles files = test::page_with(kBridgePage);
  std::vector<std::string> refused;
  GtkShell* running = nullptr;
  shell::gtk::ShellOptions options = test::options_for(files, data.path());
  options.on_navigation_refused = [&](std::string_view uri) {
    refused.emplace_back(uri);
    // Asked only now, so the answer shows where the page is after the refusal.
    if (uri == "tessarin://elsewhere/x") running->emit("still-here", Json::object());
  };
  std::unique_ptr<GtkShell> shell = make_shell(std::move(options));
  ASSERT_TRUE(shell);
  // Set only after creation because the navigation callback went into the options before the shell
  // existed. The callback runs only during run.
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
      // The ticks are emitted from another thread, which is joined before returning, so emit is
      // exercised off the main thread. The first payload holds characters that end a script
      // element or a JavaScript string if they are inserted unescaped.
      std::jthread([&s = *shell] {
        s.emit("tick", Json{{"n", 0}, {"text", "</script>\"'\\\u2028`${x}`"}});
        s.emit("tick", Json{{"n", 1}});
        s.emit("tick", Json{{"n", 2}});
      }).join();
    } else if (call.command == "event_seen") {
      // The payload reaches the page as a JSON string, so it is parsed before it is kept.
      events.push_back(Json::parse(call.arguments["payload"].get<std::string>()));
      call.reply.resolve(nullptr);
      // After the third tick, the page is told to go off its origin. The refusal makes
      // on_navigation_refused emit still-here, and the answer to that ends the run.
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
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  // Joins the echo worker threads now that the run is over.
  workers.clear();

  EXPECT_TRUE(ready);
  EXPECT_EQ(report["echoed"], (Json{{"value", 42}, {"text", "café"}}));
  EXPECT_EQ(report["refusal"], Json(shell::unknown_command_text("no_such_command")));
  EXPECT_EQ(report["commandError"],
            (Json{{"operation", "fails"}, {"message", "It broke."}, {"retryable", false}}));
  EXPECT_EQ(report["evalBlocked"], true) << "the policy allows no eval";
  EXPECT_EQ(report["opened"], false) << "the page opens no windows";
  EXPECT_EQ(report["policy"], test::kTestPolicy);
  ASSERT_EQ(events.size(), 3u);
  // The tick with the escaping characters must arrive exactly as it was emitted.
  EXPECT_EQ(events[0], (Json{{"n", 0}, {"text", "</script>\"'\\\u2028`${x}`"}}));
  EXPECT_EQ(events[1], (Json{{"n", 1}}));
  EXPECT_EQ(events[2], (Json{{"n", 2}}));
  EXPECT_NE(std::find(refused.begin(), refused.end(), "tessarin://elsewhere/x"), refused.end());
  // The refused navigation leaves the page on its own index page.
  EXPECT_EQ(still_at, "tessarin://app/index.html");
}

// Loaded from a development server: reports what the view's policy lets it reach. `otherUrl`
// lies on another origin.
constexpr const char* kDevelopmentPage = R"JS(
import { invoke } from "./bridge.js";
const reaches = async (url) => { try { await fetch(url); return true; } catch { return false; } };
let evalBlocked = false;
try { eval("1"); } catch (e) { evalBlocked = e instanceof EvalError; }
const ownServer = await reaches("/index.html");
const otherServer = await reaches(otherUrl);
await invoke("report", { evalBlocked, ownServer, otherServer, href: location.href });
)JS";

TEST(GtkShell, APageFromADevelopmentServerIsHeldToThePolicyForThatServer) {
  test::TempDir data;
  test::FakeHttpServer other;
  test::FakeHttpServer server;
  // The other server's URL is declared ahead of the page script, which reads it as otherUrl.
  const test::PageFiles files = test::page_with(
      fmt::format("const otherUrl = \"{}\";\n{}", other.url("/x"), kDevelopmentPage));
  for (const auto& [path, file] : files) {
    // Serves each page file from the development server, with file.first as its content type and
    // file.second as its body.
    server.respond(path, [&file](const test::RecordedRequest&) {
      return test::ScriptedReply{200, {{"Content-Type", file.first}}, file.second};
    });
  }
  // The base policy allows no connections at all. The expectations below require the development
  // policy for this server to let the page reach its own server and nothing else.
  shell::gtk::ShellOptions options =
      test::options_for({},
                        shell::page_server::development_policy(
                            "default-src 'self'; connect-src 'none'", server.url()),
                        data.path());
  // With page_origin set, the page loads from the server, so its href is the server's /index.html.
  options.page_origin = server.url();
  std::unique_ptr<GtkShell> shell = make_shell(std::move(options));
  ASSERT_TRUE(shell);

  Json report;
  shell::App app;
  app.on_invoke = take_report(*shell, report);
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);

  EXPECT_EQ(report["href"], server.url("/index.html"));
  EXPECT_EQ(report["evalBlocked"], true) << "the policy allows no eval";
  EXPECT_EQ(report["ownServer"], true);
  EXPECT_EQ(report["otherServer"], false);
  // Checks the other server's request log as well as the fetch result, so a request that reached
  // it while the fetch still failed would also be caught.
  EXPECT_TRUE(other.requests().empty()) << "the policy let the page reach another origin";
}

// Run in the page once it has loaded, style sheets included: reports through the bridge what
// only the page's own style sheet sets.
constexpr const char* kReportPageStyle = R"JS(
(async () => {
  if (document.readyState !== "complete")
    await new Promise((loaded) => addEventListener("load", loaded, { once: true }));
  const root = getComputedStyle(document.documentElement);
  // Faces load when text first needs them; give the page a few seconds to draw both weights.
  const interLoaded = () =>
    [...document.fonts]
      .filter((face) => face.family.replaceAll('"', "") === "Inter" && face.status === "loaded")
      .map((face) => face.weight)
      .sort();
  for (let tries = 0; tries < 50 && interLoaded().length < 2; ++tries) {
    await document.fonts.ready;
    await new Promise((later) => setTimeout(later, 100));
  }
  const args = {
    fontFamily: root.fontFamily,
    paperColour: root.getPropertyValue("--paper").trim(),
    interWeights: interLoaded(),
  };
  const request = JSON.stringify({ command: "page_style", args });
  await window.webkit.messageHandlers.tessarin.postMessage(request);
})();
)JS";

TEST(GtkShell, TheBuiltPageIsStyledByItsOwnStyleSheet) {
  test::TempDir data;
  // Uses the built-in page with its real content security policy rather than a test page.
  std::unique_ptr<GtkShell> shell = make_shell(test::options_for(
      embedded_page::find, std::string(page_assets::content_security_policy()), data.path()));
  ASSERT_TRUE(shell);
  Json style;
  bool style_asked = false;

  shell::App app;
  app.on_invoke = [&](Invocation& call) {
    if (call.command == "desktop_snapshot") {
      // The page's script runs: the page's style can be asked for, once, however often it polls.
      call.reply.resolve(Json::object());
      // std::exchange returns the old flag, so only the first desktop_snapshot injects the style
      // script. Later polls just get an empty object.
      if (std::exchange(style_asked, true)) return true;
      webkit_web_view_evaluate_javascript(shell->web_view(), kReportPageStyle, -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    } else if (call.command == "page_style") {
      style = call.arguments;
      call.reply.resolve(nullptr);
      shell->exit(0);
    } else {
      return false;
    }
    return true;
  };
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  EXPECT_EQ(style["fontFamily"], Json("Inter, system-ui, sans-serif"));
  EXPECT_NE(style["paperColour"], Json("")) << "the page's colours are not defined";
  // Both Inter weights, 400 and 600, must have loaded from the page's own font files.
  EXPECT_EQ(style["interWeights"], Json::array({"400", "600"}))
      << "the page does not draw its text in its own Inter files";
}

// Collects the faults reported while it exists.
class RecordedFaults {
 public:
  // Takes out the current panic hook and installs one that appends each fault's message, or "?"
  // when there is none. The destructor puts the previous hook back, so instances must end in
  // reverse order of creation.
  RecordedFaults() : previous_(runtime::panic::take_hook()) {
    runtime::panic::set_hook([this](const runtime::panic::PanicInfo& info) {
      messages.push_back(info.message.value_or("?"));
    });
  }
  // Copying is deleted because the installed hook holds this object's address.
  RecordedFaults(const RecordedFaults&) = delete;
  RecordedFaults& operator=(const RecordedFaults&) = delete;
  ~RecordedFaults() { runtime::panic::set_hook(std::move(previous_)); }

  std::vector<std::string> messages;

 private:
  runtime::panic::Hook previous_;
};

constexpr const char* kThrowingPage = R"JS(
import { invoke } from "./bridge.js";
let refusal = null;
try { await invoke("throws", {}); } catch (e) { refusal = e; }
await invoke("report", { refusal });
)JS";

TEST(GtkShell, AnExceptionFromTheApplicationIsReportedAndTheShellGoesOn) {
  test::TempDir data;
  const test::PageFiles files = test::page_with(kThrowingPage);
  std::unique_ptr<GtkShell> shell = make_shell(test::options_for(files, data.path()));
  ASSERT_TRUE(shell);
  RecordedFaults faults;
  Json report;

  shell::App app;
  app.setup = [&](shell::Shell& s) -> Result<void> {
    // The posted task runs on the main loop after setup and throws there.
    s.post([] { throw std::runtime_error("posted work broke"); });
    return {};
  };
  app.on_run_event = [&](shell::Shell&, shell::RunEvent& event) {
    if (event.kind() == shell::RunEventKind::Ready) throw std::runtime_error("ready broke");
  };
  // take is a copy of the report handler, so every command other than throws ends the run as
  // usual.
  app.on_invoke = [&, take = take_report(*shell, report)](Invocation& call) {
    if (call.command == "throws") throw std::runtime_error("command broke");
    return take(call);
  };
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  // The throwing command still gets an answer: the page's invoke rejects with kUnansweredText.
  EXPECT_EQ(report["refusal"], Json(shell::kUnansweredText)) << "the call was answered anyway";
  // Sorted so the check does not depend on the order in which the three faults were reported.
  std::ranges::sort(faults.messages);
  EXPECT_EQ(faults.messages,
            (std::vector<std::string>{"command broke", "posted work broke", "ready broke"}));
}

TEST(GtkShell, ASetupStepThatThrowsEndsTheRunAsAFailedSetup) {
  test::TempDir data;
  const test::PageFiles files = test::page_with("");
  std::unique_ptr<GtkShell> shell = make_shell(test::options_for(files, data.path()));
  ASSERT_TRUE(shell);
  RecordedFaults faults;

  shell::App app;
  app.setup = [](shell::Shell&) -> Result<void> { throw std::runtime_error("setup broke"); };
  test::limit_time(*shell);
  // A setup that throws counts as a failed setup with exit status 1, and its message still reaches
  // the panic hook.
  EXPECT_EQ(shell->run(std::move(app)), 1);
  EXPECT_EQ(faults.messages, std::vector<std::string>{"setup broke"});
}

// Starts the shell probe as a process of its own.
pid_t start_probe(std::vector<std::string> arguments) {
  // The probe's path comes from a build-time define and also serves as argv[0].
  const std::string probe = TESSARIN_SHELL_PROBE;
  arguments.insert(arguments.begin(), probe);
  std::vector<char*> argv;
  // data() points into arguments, which lives until this function returns. posix_spawn has copied
  // the strings into the child by then.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "Could not start " << probe;
    // -1 tells expect_success to skip the wait, since the failure is already recorded.
    return -1;
  }
  return child;
}

void expect_success(pid_t child) {
  if (child < 0) return;
  int status = 0;
  // Blocks until the child ends, then expects a normal exit with status 0.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
}

void run_probe(std::vector<std::string> arguments) {
  expect_success(start_probe(std::move(arguments)));
}

// The page's storage, as the page found it in a run of its own.
std::string stored_in_a_new_run(const fs::path& data_dir, const std::string& value,
                                const fs::path& output) {
  // As the expectations show, the output file receives, as JSON, the value the page found before
  // storing the new one: null in a fresh directory.
  run_probe({"storage", data_dir.string(), value, output.string()});
  return test::read_file(output);
}

TEST(GtkShell, ThePagesLocalStorageSurvivesARestart) {
  test::TempDir data;
  EXPECT_EQ(stored_in_a_new_run(data.path(), "first", data.path() / "found-1"), "null");
  EXPECT_EQ(stored_in_a_new_run(data.path(), "second", data.path() / "found-2"), "\"first\"");
  // The shell's data directory must be accessible only to its owner.
  EXPECT_EQ(test::file_mode(data.path() / "data") & 0777, 0700u);
}

TEST(GtkShell, ARestartStartsTheProgramAgainWithItsArguments) {
  test::TempDir data;
  run_probe({"restart", data.path().string(), (data.path() / "runs").string()});
  // The probe counts its runs in this file, so 2 means the restart started the program exactly
  // once more.
  EXPECT_EQ(test::read_file(data.path() / "runs"), "2");
}

TEST(GtkShell, StartingTheApplicationAgainReopensTheRunningOne) {
  test::TempDir data;
  const test::PageFiles files = test::page_with("");
  shell::gtk::ShellOptions options = test::options_for(files, data.path());
  // The process id keeps this application id distinct from other test processes on the same
  // session bus.
  options.application_id = fmt::format("dev.tessarin.test.instance{}", ::getpid());
  const std::string id = options.application_id;
  std::unique_ptr<GtkShell> shell = make_shell(std::move(options));
  ASSERT_TRUE(shell);
  pid_t second = -1;
  int reopened = 0;

  shell::App app;
  // Started only once this instance holds the id, so the second one finds it.
  app.setup = [&](shell::Shell&) -> Result<void> {
    // The probe starts with the same id, so this instance receives a Reopen event and the probe is
    // expected to exit 0.
    second = start_probe({"again", data.path().string(), id});
    return {};
  };
  app.on_run_event = [&](shell::Shell& s, shell::RunEvent& event) {
    if (event.kind() != shell::RunEventKind::Reopen) return;
    ++reopened;
    // The first Reopen ends the run; expect_success then waits for the probe.
    s.exit(0);
  };
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  expect_success(second);
  EXPECT_EQ(reopened, 1);
}

// Lists a menu's labels in order, with "-" for each separator. The list from
// gtk_container_get_children is freed, but the widgets in it are not.
std::vector<std::string> menu_labels(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) {
      labels.emplace_back("-");
    } else {
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
  }
  g_list_free(children);
  return labels;
}

// Returns the last non-separator item with exactly this label, or null if none has it.
GtkMenuItem* menu_item_labelled(GtkMenu* menu, std::string_view label) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next)
    if (!GTK_IS_SEPARATOR_MENU_ITEM(child->data) &&
        gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)) == label)
      found = GTK_MENU_ITEM(child->data);
  g_list_free(children);
  return found;
}

// Runs `check` on a thread other than the main one and returns its value.
template <class Check>
auto off_main(Check check) {
  // The result type must be default-constructible. The thread writes value by reference, and join
  // makes that write visible before it is returned.
  decltype(check()) value;
  std::jthread([&] { value = check(); }).join();
  return value;
}

TEST(GtkShell, TheWindowAndTheTrayAreBuiltAsConfiguredAndTheMenuQuits) {
  test::TempDir data;
  const test::PageFiles files = test::page_with("");
  std::unique_ptr<GtkShell> shell = make_shell(test::options_for(files, data.path()));
  ASSERT_TRUE(shell);
  fs::path icon_dir;
  std::size_t icons = 0;
  std::vector<std::string> chosen;

  shell::App app;
  app.setup = [&](shell::Shell& s) -> Result<void> {
    shell::Window* window = TRY(s.window("main"));
    EXPECT_FALSE(*window->is_visible()) << "created hidden";
    const shell::Size size = *window->outer_size();
    EXPECT_EQ(size.width, 400);
    EXPECT_EQ(size.height, 640);
    // Reaches the GTK toplevel through the web view to check properties the shell interface does
    // not expose.
    GtkWindow* gtk_window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell->web_view())));
    EXPECT_STREQ(gtk_window_get_title(gtk_window), "Tessarin");
    EXPECT_FALSE(gtk_window_get_decorated(gtk_window));
    EXPECT_FALSE(gtk_window_get_resizable(gtk_window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk_window));
    // GTK keeps a widget's drop site under this key; without one, no file reaches the page.
    EXPECT_EQ(g_object_get_data(G_OBJECT(shell->web_view()), "gtk-drag-dest"), nullptr);
    EXPECT_EQ(s.window("other").error().chain(), "The window \"other\" does not exist.");
    // Looking up a window from another thread must fail.
    EXPECT_FALSE(off_main([&] { return s.window("main").has_value(); }));

    TRY(window->show());
    EXPECT_TRUE(*window->is_visible());
    // A point near the screen's origin lies on a monitor, while one far into negative coordinates
    // lies on none.
    const std::optional<shell::Monitor> monitor = TRY(s.monitor_at(shell::Point{1, 1}));
    EXPECT_TRUE(monitor.has_value());
    EXPECT_FALSE(TRY(s.monitor_at(shell::Point{-50'000, -50'000})).has_value());
    TRY(window->hide());

    shell::TrayConfig config;
    config.id = "main";
    config.tooltip = "tessarin \u2014 agent coordination";
    config.menu = {shell::MenuItem{"open", "Open tessarin"},
                   shell::MenuItem{"export-logs", "Export logs\u2026"}, shell::MenuSeparator{},
                   shell::MenuItem{"quit", "Quit tessarin"}};
    config.on_menu = [&](std::string_view id) {
      chosen.emplace_back(id);
      if (id == "quit") s.exit(0);
    };
    shell::Tray* tray = TRY(s.create_tray(std::move(config)));
    EXPECT_EQ(s.tray("main"), tray);
    EXPECT_FALSE(tray->gives_clicks());
    EXPECT_FALSE(TRY(tray->icon_rect()).has_value());
    // The new entries go above the configured items; the label is then changed through the item's
    // id.
    TRY(tray->insert_menu_entry(0, shell::MenuItem{"apply-update", "Restart to update to 1.0.0"}));
    TRY(tray->insert_menu_entry(1, shell::MenuSeparator{}));
    TRY(tray->set_item_text("apply-update", "Restart to update to 1.2.3"));
    // Inserting an id that already exists fails, and so does renaming an id that doesn't exist.
    EXPECT_FALSE(tray->insert_menu_entry(0, shell::MenuItem{"quit", "Quit again"}));
    EXPECT_FALSE(tray->set_item_text("missing", "x"));
    // The last accepted frame decides the icon name checked below.
    TRY(tray->set_frame(9));
    EXPECT_FALSE(tray->set_frame(10));

    // The GTK tray is an IndicatorTray, whose GTK menu and indicator the test inspects directly.
    auto* indicator_tray = dynamic_cast<shell::gtk::IndicatorTray*>(tray);
    EXPECT_EQ(menu_labels(indicator_tray->menu()),
              (std::vector<std::string>{"Restart to update to 1.2.3", "-", "Open tessarin",
                                        "Export logs\u2026", "-", "Quit tessarin"}));
    // The tray's icons are PNG files in a theme directory. Counting them now and checking after
    // the run that the directory is gone shows that the tray removes them.
    icon_dir = app_indicator_get_icon_theme_path(indicator_tray->indicator());
    for (const auto& entry : fs::directory_iterator(icon_dir))
      icons += entry.path().extension() == ".png";
    EXPECT_STREQ(app_indicator_get_icon(indicator_tray->indicator()), "tessarin-tray-dark-9");
    return {};
  };
  app.on_run_event = [&](shell::Shell& s, shell::RunEvent& event) {
    if (event.kind() != shell::RunEventKind::Ready) return;
    auto* tray = dynamic_cast<shell::gtk::IndicatorTray*>(s.tray("main"));
    // Activating the items stands in for clicks. Quit reaches on_menu, which exits.
    gtk_menu_item_activate(menu_item_labelled(tray->menu(), "Open tessarin"));
    gtk_menu_item_activate(menu_item_labelled(tray->menu(), "Quit tessarin"));
  };
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));
  EXPECT_EQ(icons, 20u);
  ASSERT_FALSE(icon_dir.empty());
  EXPECT_FALSE(fs::exists(icon_dir)) << "the icons go with the tray";
}

TEST(GtkShell, TheTrayTellsWhetherTheSessionHasATrayHost) {
  test::TempDir data;
  const test::PageFiles files = test::page_with("");
  std::unique_ptr<GtkShell> shell = make_shell(test::options_for(files, data.path()));
  ASSERT_TRUE(shell);
  std::vector<std::string> answers;
  guint owner = 0;

  shell::App app;
  app.setup = [&](shell::Shell& s) -> Result<void> {
    shell::TrayConfig config;
    config.id = "main";
    shell::Tray* tray = TRY(s.create_tray(std::move(config)));
    // With no watcher on the bus yet, the first answer must be "no host".
    answers.push_back(TRY(tray->has_host()) ? "host" : "no host");
    // A panel's watcher appears on the session bus.
    owner = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer data) {
          // Runs once the name is owned; has_host must then succeed and report a host. The shell
          // is passed as user data and is valid for the whole run.
          auto* s = static_cast<shell::Shell*>(data);
          const Result<bool> hosted = s->tray("main")->has_host();
          EXPECT_TRUE(hosted) << hosted.error().chain();
          EXPECT_TRUE(hosted && *hosted);
          s->exit(0);
        },
        nullptr, &s, nullptr);
    return {};
  };
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  // Gives up the watcher name once the run is over.
  g_bus_unown_name(owner);
  // Only the first answer is recorded here; the later one is checked inside the bus callback.
  EXPECT_EQ(answers, std::vector<std::string>{"no host"});
}

// Calls `tick` on the main loop every `interval` until it returns false.
void every(std::chrono::milliseconds interval, std::function<bool()> tick) {
  // After release, GLib owns the function. The destroy notify deletes it when the source is
  // removed, which happens when tick returns false.
  auto queued = std::make_unique<std::function<bool()>>(std::move(tick));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      queued.release(), [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// Whether GTK built the window that a GtkStatusIcon puts into an X11 tray; nothing else
// makes one.
bool has_status_icon_window() {
  // The list holds the toplevel windows without references to them, so only the list is freed.
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* window = toplevels; window != nullptr; window = window->next)
    found = found || std::string_view(G_OBJECT_TYPE_NAME(window->data)) == "GtkTrayIcon";
  g_list_free(toplevels);
  return found;
}

// The library waits 100 ms for a tray host before it would fall back to a status icon.
constexpr auto kPastTheFallbackWait = std::chrono::milliseconds(400);

// A shell on an empty page with a tray "main" that records whether a host shows its icon.
class IndicatorTrayTest : public ::testing::Test {
 protected:
  // Runs the shell with `after_tray` called once the tray exists; the exit status.
  int run(std::function<void(shell::Shell&, shell::Tray&)> after_tray) {
    // setup holds after_tray by reference, which stays valid because this call returns only after
    // shell_->run ends.
    shell::App app;
    app.setup = [&](shell::Shell& s) -> Result<void> {
      shell::TrayConfig config;
      config.id = "main";
      // Every change is appended to shown before the test's hook sees it, so the hook can tell how
      // many changes came before.
      config.on_shown = [this, &s](bool now_shown) {
        shown.push_back(now_shown);
        if (on_shown) on_shown(s, now_shown);
      };
      shell::Tray* tray = TRY(s.create_tray(std::move(config)));
      after_tray(s, *tray);
      return {};
    };
    // make_shell has already recorded the failure; -1 also makes the test's status check fail.
    if (!shell_) return -1;
    test::limit_time(*shell_);
    return shell_->run(std::move(app));
  }
  // Ends the run, noting whether a status icon stands in for the tray by then.
  void finish(shell::Shell& s) {
    status_icon = has_status_icon_window();
    s.exit(0);
  }

  std::function<void(shell::Shell&, bool shown)> on_shown;
  std::vector<bool> shown;
  // Empty until finish runs, so comparing it with false also checks that the run ended through
  // finish.
  std::optional<bool> status_icon;

 private:
  test::TempDir data_;
  test::PageFiles files_ = test::page_with("");
  // Members are initialised in declaration order, so the data directory and page files exist
  // before the shell that uses them is created.
  std::unique_ptr<GtkShell> shell_ = make_shell(test::options_for(files_, data_.path()));
};

TEST_F(IndicatorTrayTest, WithoutATrayHostTheIconChangesAndNoStatusIconStandsIn) {
  const auto start = std::chrono::steady_clock::now();
  const int status = run([&](shell::Shell& s, shell::Tray& tray) {
    // Changes as fast as the animator's, for well past the wait for a host.
    every(std::chrono::milliseconds(5), [&, changes = std::size_t{0}]() mutable {
      // The frame index cycles through every valid value, and each change must be accepted.
      EXPECT_TRUE(tray.set_frame(++changes % shell::kTrayFrameCount));
      // Keeps changing until twice the padded wait, 800 ms, has passed, then finishes and removes
      // the timer.
      if (std::chrono::steady_clock::now() - start < 2 * kPastTheFallbackWait) return true;
      finish(s);
      return false;
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(status_icon, false) << "no GtkStatusIcon stands in for the missing host";
  EXPECT_EQ(std::ranges::count(shown, true), 0) << "no host showed the icon";
}

// Owns `name` on the test's session bus and serves one interface there at `path` through
// `table`, whose calls get `handler`; `ready` runs once the name is owned. Dropping it gives
// up the name and takes the object off the bus.
class BusService {
 public:
  // Only the pointers are stored, so the strings, the table and the handler must outlive the
  // service.
  struct Interface {
    const char* name;
    const char* path;
    const char* xml;
    const GDBusInterfaceVTable* table;
    gpointer handler;
  };

  // The name is requested at construction. on_bus registers the object once the connection is
  // acquired, and on_name calls ready once the name is owned.
  explicit BusService(Interface served, std::function<void()> ready = {})
      : served_(served), ready_(std::move(ready)) {
    owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, served.name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                            on_name, nullptr, this, nullptr);
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;
  // Gives up the name first, then unregisters the object if registration ever happened.
  ~BusService() {
    g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  }

 private:
  // Parses the XML and registers its first interface at the configured path. The parsed node can
  // be released right away because the registration keeps its own reference to the interface.
  static void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* self = static_cast<BusService*>(data);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(self->served_.xml, nullptr);
    self->bus_ = bus;
    self->registration_ = g_dbus_connection_register_object(
        bus, self->served_.path, node->interfaces[0], self->served_.table, self->served_.handler,
        nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }
  static void on_name(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<BusService*>(data);
    if (self->ready_) self->ready_();
  }

  Interface served_;
  std::function<void()> ready_;
  guint owner_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
};

// A panel's StatusNotifierWatcher on the test's session bus: it takes every item's
// registration and says that a host shows the items.
class StatusNotifierWatcher {
 public:
  // items_ refers to the caller's vector, which must outlive the watcher.
  explicit StatusNotifierWatcher(std::vector<std::string>& items)
      : items_(items),
        service_({"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kInterface, &kTable,
                  this}) {}

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "</interface></node>";

  // Records the object path of each item that registers. Every method, including host
  // registration, gets an empty reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* item = nullptr;
      g_variant_get(parameters, "(&s)", &item);
      static_cast<StatusNotifierWatcher*>(data)->items_.emplace_back(item);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Always reports a registered host and protocol version 0. Any other property, which here can
  // only be RegisteredStatusNotifierItems, is answered with the items recorded so far.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer data) {
    const std::string_view name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string& item : static_cast<StatusNotifierWatcher*>(data)->items_)
      g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
  // Handles method calls and property reads; the interface has no writable property.
  static constexpr GDBusInterfaceVTable kTable = {on_call, on_property, nullptr, {}};

  std::vector<std::string>& items_;
  BusService service_;  // last: its calls reach the members above
};

TEST_F(IndicatorTrayTest, RegistersWithATrayHostThatAppearsLaterAndReportsWhetherItIsShown) {
  std::vector<std::string> registered;
  std::unique_ptr<StatusNotifierWatcher> watcher;
  on_shown = [&](shell::Shell& s, bool now_shown) {
    // Shown: the panel goes away. Unseen again: no status icon may stand in for it.
    if (now_shown) {
      // The watcher is destroyed from a posted task, so the panel goes away after this callback
      // has returned.
      s.post([&] { watcher.reset(); });
      return;
    }
    if (shown.size() == 1) return;  // the indicator's first look found no host
    // Waits past the fallback delay before finishing, so a status icon, if one were made, would
    // exist when finish looks for it.
    every(kPastTheFallbackWait, [&] {
      finish(s);
      return false;
    });
  };
  const int status = run([&](shell::Shell&, shell::Tray&) {
    // The panel starts once the indicator has found no host.
    every(kPastTheFallbackWait, [&] {
      watcher = std::make_unique<StatusNotifierWatcher>(registered);
      return false;
    });
  });
  EXPECT_EQ(status, 0);
  // Hidden at first, shown once the watcher appears, then hidden again after it goes away.
  EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(registered.size(), 1u);
  // The item registers itself by an object path rather than by a bus name.
  EXPECT_TRUE(registered[0].starts_with("/")) << registered[0];
  EXPECT_EQ(status_icon, false);
}

// A stand-in for the desktop's notification service on the test's session bus.
class NotificationService {
 public:
  // ready runs once the notification name is owned on the bus.
  explicit NotificationService(std::function<void()> ready)
      : service_({"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kInterface,
                  &kTable, this},
                 std::move(ready)) {}

  std::vector<std::string> received;  // "app | summary | body | timeout"

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method></interface></node>";

  // Unpacks the eight arguments of Notify, skipping the replaced id, icon, actions and hints, and
  // always answers with id 7.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* app = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    gint32 timeout = 0;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body,
                  nullptr, nullptr, &timeout);
    static_cast<NotificationService*>(self)->received.push_back(
        fmt::format("{} | {} | {} | {}", app, summary, body, timeout));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }
  static constexpr GDBusInterfaceVTable kTable = {on_call, nullptr, nullptr, {}};

  BusService service_;  // last: its calls reach the members above
};

TEST(GtkShell, NotificationsGoToTheSessionsNotificationService) {
  test::TempDir data;
  const test::PageFiles files = test::page_with("");
  std::unique_ptr<GtkShell> shell = make_shell(test::options_for(files, data.path()));
  ASSERT_TRUE(shell);
  std::vector<std::string> outcomes;
  std::unique_ptr<NotificationService> service;
  const shell::Notification update{"tessarin update ready", "Version 1.2.3 is downloaded."};

  shell::App app;
  app.setup = [&](shell::Shell& s) -> Result<void> {
    // First with nobody serving notifications, then with the stand-in in place.
    s.notify(update, [&](Result<void> sent) {
      // The first call fails because nothing owns the notification name yet. Its message, rather
      // than its chain, is recorded.
      outcomes.push_back(sent ? "sent" : sent.error().message());
      // The second notify is sent only from ready, so the name is owned before it goes out.
      service = std::make_unique<NotificationService>([&] {
        s.notify(update, [&](Result<void> again) {
          outcomes.push_back(again ? "sent" : again.error().chain());
          s.exit(0);
        });
      });
    });
    return {};
  };
  test::limit_time(*shell);
  EXPECT_EQ(shell->run(std::move(app)), 0);
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"The desktop notification could not be shown.", "sent"}));
  ASSERT_TRUE(service);
  // Only the second notification reached the service, with the application name, summary, body and
  // timeout it was sent.
  EXPECT_EQ(service->received,
            (std::vector<std::string>{
                "Tessarin | tessarin update ready | Version 1.2.3 is downloaded. | -1"}));
}

}  // namespace
}  // namespace tessarin::desktop
