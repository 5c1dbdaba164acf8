/*
 * Builds the shell's two shared errors: one naming a window label that no window has, and one
 * naming an operation refused off the main thread.
 */
#include "shell/shell.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::desktop::shell {

Error window_not_found(std::string_view label) {
  return Error::other(fmt::format("The window {} does not exist.", debug_quote(label)));
}

Error off_main_thread(std::string_view operation) {
  return Error::other(fmt::format(
      "The shell refused {} from another thread: windows and the tray belong to the main thread.",
      operation));
}

}  // namespace tessarin::desktop::shell
