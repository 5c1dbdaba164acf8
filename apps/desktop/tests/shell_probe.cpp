// Runs the real shell in a process of its own, for what only a second run can show:
//   shell_probe storage DATA_DIR VALUE OUTPUT
//     the page reports the value it finds in local storage (written to OUTPUT as JSON) and
//     stores VALUE instead;
//   shell_probe restart DATA_DIR COUNTER
//     counts its runs in COUNTER and asks the shell for a restart on the first one;
//   shell_probe again DATA_DIR APPLICATION_ID
//     starts while an instance with that id runs, which hands over and ends it (status 0);
//     should it start on its own instead, it ends with status 3.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/test_page.hpp"

namespace {

using namespace tessarin;
using namespace tessarin::desktop;

constexpr const char* kStoragePage = R"JS(
import { invoke } from "./bridge.js";
const key = "tessarin:probe";
const next = await invoke("stored", { value: localStorage.getItem(key) });
localStorage.setItem(key, next);
await invoke("written", {});
)JS";

shell::App storage_app(shell::gtk::GtkShell& gtk, std::string value, std::string output) {
  shell::App app;
  app.on_invoke = [&gtk, value, output](shell::Invocation& call) {
    if (call.command == "stored") {
      std::ofstream(output) << call.arguments["value"].dump();
      call.reply.resolve(value);
    } else if (call.command == "written") {
      call.reply.resolve(nullptr);
      gtk.exit(0);
    } else {
      return false;
    }
    return true;
  };
  return app;
}

shell::App restart_app(std::string counter) {
  shell::App app;
  app.setup = [counter](shell::Shell& shell) -> Result<void> {
    const bool first = !std::filesystem::exists(counter);
    const int runs = first ? 1 : std::stoi(test::read_file(counter)) + 1;
    std::ofstream(counter) << runs;
    if (first) {
      shell.restart();
    } else {
      shell.exit(0);
    }
    return {};
  };
  return app;
}

shell::App again_app() {
  shell::App app;
  app.setup = [](shell::Shell& shell) -> Result<void> {
    shell.exit(3);
    return {};
  };
  return app;
}

shell::App app_for(shell::gtk::GtkShell& gtk, const std::vector<std::string>& arguments) {
  if (arguments[1] == "storage") return storage_app(gtk, arguments[3], arguments[4]);
  if (arguments[1] == "restart") return restart_app(arguments[3]);
  return again_app();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool storage = argc == 5 && arguments[1] == "storage";
  const bool other = argc == 4 && (arguments[1] == "restart" || arguments[1] == "again");
  if (!storage && !other) {
    std::fputs(
        "usage: shell_probe storage DATA_DIR VALUE OUTPUT | restart DATA_DIR COUNTER | "
        "again DATA_DIR APPLICATION_ID\n",
        stderr);
    return 64;
  }
  const test::PageFiles files = test::page_with(storage ? kStoragePage : "");
  shell::gtk::ShellOptions options = test::options_for(files, arguments[2]);
  options.arguments = arguments;
  if (arguments[1] == "again") options.application_id = arguments[3];
  auto created = shell::gtk::GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().chain().c_str());
    return 1;
  }
  shell::gtk::GtkShell& gtk = **created;
  test::limit_time(gtk);
  return gtk.run(app_for(gtk, arguments));
}
