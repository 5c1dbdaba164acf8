/*
 * Trims a page-supplied workspace id and refuses it when the result is empty or still holds white
 * space, quoting the trimmed text in the error.
 */
#include "account/workspace_id.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::account {

Result<std::string_view> validate_workspace_id(std::string_view id) {
  const std::string_view trimmed = trim_whitespace(id);
  if (trimmed.empty() || contains_whitespace(trimmed))
    return Error::other(fmt::format("Workspace id {} is not valid.", debug_quote(trimmed)));
  return trimmed;
}

}  // namespace tessarin::account
