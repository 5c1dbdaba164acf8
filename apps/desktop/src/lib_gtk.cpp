// `run` on the GTK shell. It stands apart from lib.cpp so that the library and its headless
// tests link neither GTK, WebKit nor the compiled-in page.

#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/setup.hpp"
#include "embedded_page.hpp"
#include "fd.hpp"
#include "lib.hpp"
#include "page_assets.hpp"
#include "paths.hpp"
#include "runtime/panic.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tessarin::desktop::lib {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib"};
// The stack given to the thread that builds the shell options; the panic message below states the
// same size.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The status `run` returns when building the options panicked.
constexpr int kPanicStatus = 101;

std::string page_origin() {
  return std::string(shell::page_server::page_origin(build_settings::kPageFromDevelopmentServer));
}

// A development build widens the compiled-in policy for the development server's origin; otherwise
// the policy is used as it is.
std::string page_policy(std::string_view origin) {
  const std::string_view policy = page_assets::content_security_policy();
  if (!build_settings::kPageFromDevelopmentServer) return std::string(policy);
  return shell::page_server::development_policy(policy, origin);
}

Result<shell::gtk::ShellOptions> shell_options(std::vector<std::string> arguments) {
  // Without a state directory the options fail, and `run` then panics while creating the shell.
  const std::filesystem::path state_dir = TRY(paths::state_dir());
  shell::gtk::ShellOptions options;
  options.arguments = std::move(arguments);
  options.application_id = build_settings::kBundleIdentifier;
  options.window = main_window();
  options.page_files = embedded_page::find;
  options.page_origin = page_origin();
  options.content_security_policy = page_policy(options.page_origin);
  options.page_data_dir = state_dir / "webview";
#ifndef NDEBUG
  // Debug builds only.
  options.developer_extras = true;
#endif
  options.on_navigation_refused = [](std::string_view uri) {
    TESSARIN_WARN("The dashboard was kept from leaving its page.", {"uri", uri});
  };
  return options;
}

struct ContextBuild {
  std::vector<std::string> arguments;
  std::optional<Result<shell::gtk::ShellOptions>> options;  // none when building panicked
};

// A pthread start routine: no exception may cross it. If `shell_options` throws, the exception
// goes to `exception_escaped` and `options` stays unset, which `run` reads as a panic.
void* build_context(void* raw) {
  ContextBuild& build = *static_cast<ContextBuild*>(raw);
  try {
    // The arguments are moved out, so `build.arguments` is empty afterwards.
    build.options.emplace(shell_options(std::move(build.arguments)));
  } catch (...) {
    runtime::panic::exception_escaped(std::current_exception());
  }
  return nullptr;
}

// Destroys the attributes on scope exit, whichever way `build_on_context_thread` leaves.
class ThreadAttributes {
 public:
  ThreadAttributes() { ::pthread_attr_init(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }

  [[nodiscard]] pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

// The compiled-in context is built on a thread of its own with a fixed, generous stack, so
// that its needs never depend on the main thread's stack limit.
void build_on_context_thread(ContextBuild& build) {
  ThreadAttributes attributes;
  int code = ::pthread_attr_setstacksize(attributes.get(), kContextStackBytes);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted; either failure panics with the
  // errno text.
  if (code == 0) code = ::pthread_create(&thread, attributes.get(), build_context, &build);
  if (code != 0)
    runtime::panic::panic(fmt::format("unable to create thread with 8MiB stack: {}",
                                      Error::from_errno(code).chain()));
  ::pthread_join(thread, nullptr);
}

Result<std::unique_ptr<shell::gtk::GtkShell>> build_shell(
    Result<shell::gtk::ShellOptions> options) {
  return shell::gtk::GtkShell::create(TRY(std::move(options)));
}

}  // namespace

int run(int argc, char** argv) {
  diagnostics::init(diagnostics::ProcessKind::DesktopPackaged);
  // The handlers hold the context strongly, while `tray_dashboard` gets it as a weak pointer.
  auto context = std::make_shared<Context>();
  context->arguments.assign(argv, argv + argc);
  context->dashboard = tray_dashboard(context);
  shell::App app = make_app(context);

  // The arguments are copied, so the context keeps its own for the "--hidden" check.
  ContextBuild build{context->arguments, std::nullopt};
  build_on_context_thread(build);
  // Unset options mean building panicked; a fixed message goes to stderr and the process exits
  // with 101.
  if (!build.options) {
    (void)write_all(STDERR_FILENO,
                    "tessarin desktop: creating the generated application context panicked\n");
    return kPanicStatus;
  }
  // An error from building the options reaches `create` unchanged through `build_shell`, and any
  // failure here panics.
  Result<std::unique_ptr<shell::gtk::GtkShell>> shell = build_shell(std::move(*build.options));
  if (!shell)
    runtime::panic::panic(fmt::format(
        "tessarin desktop failed to initialize its native runtime: {}", shell.error().chain()));
  const int status = (*shell)->run(std::move(app));
  // Runs after the loop, so that no watch or animator posts to a shell that has stopped.
  stop_background_work(*context);
  return status;
}

}  // namespace tessarin::desktop::lib
