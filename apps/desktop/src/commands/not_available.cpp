#include "commands/not_available.hpp"

namespace tessarin::desktop::commands {

// Prepare never fails, so every call reaches the body, and its failure then rejects the call as a
// command error.
Result<Body> not_available(const Supplied&, const Json&) {
  return Body([]() -> Result<Json> {
    return Error::other("This command is not available yet in this build of tessarin desktop.");
  });
}

}  // namespace tessarin::desktop::commands
