#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarin::runtime::thread_name {

// Names the calling thread for log records and panic reports. The kernel keeps only 15
// bytes of a name, so ours lives in a thread-local; the kernel gets its first 15 bytes for
// debuggers and `ps`.
void set(std::string_view name);

// The name given with `set`; "main" on the process's first thread when it has none.
[[nodiscard]] std::optional<std::string> current();

}  // namespace tessarin::runtime::thread_name
