/*
 * Builds a three-file test page served from memory, the GTK shell options that load it, and a
 * timer that ends a stalled run. The options_for overload for PageFiles wraps the map in a lookup
 * that captures it by reference, so the map must outlive the shell.
 */
#include "support/test_page.hpp"

#include <cstdio>

namespace tessarin::test {
namespace {

constexpr guint kTimeLimitSeconds = 45;

// The bridge as the page uses it, written out plainly.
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

}  // namespace

PageFiles page_with(std::string main_script) {
  return PageFiles{
      {"/index.html",
       {"text/html",
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<script type=\"module\" src=\"/main.js\"></script></head><body>test</body></html>"}},
      {"/bridge.js", {"text/javascript", kBridgeScript}},
      {"/main.js", {"text/javascript", std::move(main_script)}},
  };
}

shell::gtk::ShellOptions options_for(shell::page_server::PageLookup files, std::string policy,
                                     const std::filesystem::path& data_dir) {
  shell::gtk::ShellOptions options;
  options.arguments = {"tessarin-desktop-test"};
  options.window = shell::WindowConfig{"main", "Tessarin", "index.html", 400,  640,  false,
                                       false,  false,      true,         true, true, true};
  options.page_files = std::move(files);
  options.content_security_policy = std::move(policy);
  options.page_data_dir = data_dir;
  return options;
}

shell::gtk::ShellOptions options_for(const PageFiles& files,
                                     const std::filesystem::path& data_dir) {
  const auto lookup = [&files](std::string_view path) {
    // find can take the string_view directly because PageFiles uses the transparent comparator
    // std::less<>, so no std::string is built.
    const auto found = files.find(path);
    // Unknown paths give an empty optional; a path that is found yields its mime type and text as
    // a PageFile.
    if (found == files.end()) return std::optional<shell::page_server::PageFile>();
    return std::optional(shell::page_server::PageFile{found->second.first, found->second.second});
  };
  return options_for(lookup, kTestPolicy, data_dir);
}

void limit_time(shell::gtk::GtkShell& shell) {
  // The callback receives the shell's address and the timer is never removed, so the shell must
  // stay alive while the loop can still fire it. G_SOURCE_REMOVE makes the timer fire at most
  // once.
  g_timeout_add_seconds(
      kTimeLimitSeconds,
      [](gpointer data) {
        std::fputs("The page did not finish within the time limit.\n", stderr);
        static_cast<shell::gtk::GtkShell*>(data)->exit(2);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

}  // namespace tessarin::test
