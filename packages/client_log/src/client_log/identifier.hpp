#pragma once

#include <string>

namespace tessarin::client_log::identifier {

// A fresh id of 32 lowercase hexadecimal digits: unique within the process (a counter) and
// unpredictable across processes (hashed with a random per-thread key). Not a secret.
[[nodiscard]] std::string fresh();

}  // namespace tessarin::client_log::identifier
