#pragma once

#include "commands/dispatch.hpp"

namespace tessarin::desktop::commands {

// `open_url` (`url`): opens an https address with the user's default handler and refuses
// every other address.
[[nodiscard]] Result<Body> open_url(const Supplied& supplied, const Json& arguments);

}  // namespace tessarin::desktop::commands
