#include "commands/set_autostart.hpp"

#include "commands/arguments.hpp"
#include "commands/supplied.hpp"
#include "shell/shell.hpp"

namespace tessarin::desktop::commands {

// `set_autostart` reads the required boolean `enabled` first, so a missing or non-boolean value
// refuses the call. The body passes it to the shell and answers null.
Result<Body> set_autostart(const Supplied& supplied, const Json& arguments) {
  const bool enabled = TRY(arguments::boolean(arguments, "set_autostart", "enabled"));
  shell::Shell* shell = TRY(app(supplied));
  return Body([shell, enabled]() -> Result<Json> {
    TRY(shell->set_autostart(enabled));
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
