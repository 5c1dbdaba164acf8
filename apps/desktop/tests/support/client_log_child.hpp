#pragma once

#include <filesystem>
#include <functional>

namespace tessarin::test {

// The client log is set up once per process, so a test that needs it runs `body` in a child
// process whose client log writes "desktop.jsonl" in `log_dir`, exporting every log of the
// state directory. The child reports through files; true when it ended cleanly.
bool run_with_client_log(const std::filesystem::path& log_dir, const std::function<void()>& body);

}  // namespace tessarin::test
