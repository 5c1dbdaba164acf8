/*
 * Runs a body in a forked child that first sets up the client log under the given directory; the
 * parent waits and succeeds only when the child exits normally with status 0.
 */
#include "support/client_log_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "client_log.hpp"

namespace tessarin::test {

bool run_with_client_log(const std::filesystem::path& log_dir, const std::function<void()>& body) {
  // Flushes every C stream so output buffered before the fork is not written a second time by the
  // child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    client_log::Options options;
    options.log_dir = log_dir;
    options.product = "tessarin";
    options.version = "0.0.0";  // no problem reports
    options.source = "main";
    options.file_name = "desktop.jsonl";
    options.exports = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl",
                       "daemon.stderr.log"};
    options.report_endpoint = "";
    client_log::init(std::move(options));
    body();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tessarin::test
