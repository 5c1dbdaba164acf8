#include "commands/open_url.hpp"

#include <fmt/format.h>

#include "commands/arguments.hpp"
#include "commands/supplied.hpp"
#include "shell/shell.hpp"
#include "text.hpp"

namespace tessarin::desktop::commands {
namespace {

constexpr std::string_view kHttps = "https://";

}  // namespace

Result<void> open_https(shell::Shell& shell, std::string_view url) {
  // Only the lower-case scheme counts: neither the page nor the backend has reason to send
  // anything else, and the opener would hand other schemes to arbitrary programs.
  if (!url.starts_with(kHttps))
    return Error::other(fmt::format("Refusing to open {}: only https addresses are allowed.",
                                    debug_quote(url)));
  return shell.open_url(url);
}

Result<Body> open_url(const Supplied& supplied, const Json& arguments) {
  std::string url = TRY(arguments::string(arguments, "open_url", "url"));
  shell::Shell* shell = TRY(app(supplied));
  return Body([shell, url = std::move(url)]() -> Result<Json> {
    TRY(open_https(*shell, url));
    return Json();
  });
}

}  // namespace tessarin::desktop::commands
