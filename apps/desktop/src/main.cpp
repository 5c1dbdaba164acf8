#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "build_settings.hpp"
#include "embedded_page.hpp"
#include "page_assets.hpp"
#include "paths.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace {

using namespace tessarin;
using namespace tessarin::desktop;

Result<shell::gtk::ShellOptions> shell_options(std::vector<std::string> arguments) {
  const std::filesystem::path state_dir = TRY(paths::state_dir());
  shell::gtk::ShellOptions options;
  options.arguments = std::move(arguments);
  options.application_id = build_settings::kBundleIdentifier;
  options.window = app::main_window();
  options.page_files = embedded_page::find;
  options.content_security_policy = std::string(page_assets::content_security_policy());
  options.page_data_dir = state_dir / "webview";
#ifndef NDEBUG
  options.developer_extras = true;
#endif
  options.on_navigation_refused = [](std::string_view uri) {
    fmt::print(stderr, "The dashboard was kept from leaving its page for {}.\n", uri);
  };
  return options;
}

Result<std::unique_ptr<shell::gtk::GtkShell>> build_shell(std::vector<std::string> arguments) {
  shell::gtk::ShellOptions options = TRY(shell_options(std::move(arguments)));
  return shell::gtk::GtkShell::create(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const bool hidden = app::started_hidden(arguments);
  Result<std::unique_ptr<shell::gtk::GtkShell>> shell = build_shell(std::move(arguments));
  if (!shell) {
    fmt::print(stderr, "tessarin desktop failed to initialize its native runtime: {}\n",
               shell.error().chain());
    return 1;
  }
  return (*shell)->run(app::make(hidden));
}
