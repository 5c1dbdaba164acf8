#pragma once

#include <string_view>

#include "commands/dispatch.hpp"
#include "managed_fwd.hpp"

namespace tessarin::desktop::commands {

// Opens `url` with the user's default handler when it is an https address and refuses every
// other one, whoever supplied it. Call it on the main thread.
[[nodiscard]] Result<void> open_https(shell::Shell& shell, std::string_view url);

// `open_url` (`url`): opens an https address with the user's default handler and refuses
// every other address.
[[nodiscard]] Result<Body> open_url(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
