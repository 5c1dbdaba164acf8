#include "commands/restart_daemon.hpp"

#include "commands/supplied.hpp"
#include "service/daemon_controller.hpp"

namespace tessarin::desktop::commands {

// `restart_daemon` holds the controller and calls its restart when the body runs. A failed restart
// rejects the call, and success answers null.
Result<Body> restart_daemon(const Supplied& supplied, const Json&) {
  std::shared_ptr<service::DaemonController> daemon = TRY(controller(supplied));
  return Body([daemon = std::move(daemon)]() -> Result<Json> {
    TRY(daemon->restart());
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
