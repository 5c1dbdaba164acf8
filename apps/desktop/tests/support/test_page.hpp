#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

// A small page for tests of the real shell, served without the page's build, and the shell's
// options for tests.
namespace tessarin::test {

namespace shell = desktop::shell;

inline constexpr const char* kTestPolicy = "default-src 'self'; connect-src 'self'";

// The page's files: path -> (mime type, text).
using PageFiles = std::map<std::string, std::pair<std::string, std::string>, std::less<>>;

// "/index.html" loading the module "/main.js", which may import `invoke` from "./bridge.js".
[[nodiscard]] PageFiles page_with(std::string main_script);

// Options for a shell that serves `files` with `policy` and keeps its site data in `data_dir`.
[[nodiscard]] shell::gtk::ShellOptions options_for(shell::page_server::PageLookup files,
                                                   std::string policy,
                                                   const std::filesystem::path& data_dir);

// The same for the test page's `files` (which must outlive the shell), with `kTestPolicy`.
[[nodiscard]] shell::gtk::ShellOptions options_for(const PageFiles& files,
                                                   const std::filesystem::path& data_dir);

// Ends a run that hangs with exit status 2, so a broken bridge fails instead of stalling.
void limit_time(shell::gtk::GtkShell& shell);

}  // namespace tessarin::test
