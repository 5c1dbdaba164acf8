// Runs the real shell once with a page that reports the value it finds in local storage and
// then stores a new one: the storage test starts it twice, like two runs of the application.
// Arguments: the site-data directory, the value to store, the file to write the found value to.
#include <cstdio>
#include <fstream>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: storage_probe DATA_DIR VALUE OUTPUT\n", stderr);
    return 64;
  }
  const test::PageFiles files = test::page_with(kStoragePage);
  auto created = shell::gtk::GtkShell::create(test::options_for(files, argv[1]));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().chain().c_str());
    return 1;
  }
  shell::gtk::GtkShell& gtk = **created;
  shell::App app;
  app.on_invoke = [&](shell::Invocation& call) {
    if (call.command == "stored") {
      std::ofstream(argv[3]) << call.arguments["value"].dump();
      call.reply.resolve(argv[2]);
    } else if (call.command == "written") {
      call.reply.resolve(nullptr);
      gtk.exit(0);
    } else {
      return false;
    }
    return true;
  };
  test::limit_time(gtk);
  return gtk.run(std::move(app));
}
