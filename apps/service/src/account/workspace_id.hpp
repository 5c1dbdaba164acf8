#pragma once

#include <string_view>

#include "error.hpp"

namespace tessarin::account {

// A workspace id given by the page, without the white space around it; an empty id or one
// with white space inside is refused before it reaches the backend.
[[nodiscard]] Result<std::string_view> validate_workspace_id(std::string_view id);

}  // namespace tessarin::account
