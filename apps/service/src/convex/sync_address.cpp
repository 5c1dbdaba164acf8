/*
 * Derives the backend's WebSocket sync address from a deployment address with Boost.URL. It parses
 * the text, checks the scheme and the host, requires encryption except on a loopback host, then
 * switches the scheme to ws or wss and replaces the path.
 */
#include "convex/sync_address.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "text.hpp"

namespace tessarin::convex {
namespace {

namespace urls = boost::urls;

bool is_loopback(const urls::url_view& url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4: return url.host_ipv4_address().is_loopback();
    case urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    // Only the exact name localhost, in any letter case, counts; other names are refused even if
    // they resolve to a loopback address.
    case urls::host_type::name: return equal_ignoring_ascii_case(url.host_name(), "localhost");
    default: return false;
  }
}

}  // namespace

Result<std::string> sync_url(std::string_view deployment_address) {
  const auto parsed = urls::parse_uri(deployment_address);
  if (!parsed)
    return Error::other(
        fmt::format("Invalid deployment address {}: it is not a URL such as "
                    "https://example.convex.cloud.",
                    debug_quote(deployment_address)));
  urls::url url = *parsed;

  const urls::scheme scheme = url.scheme_id();
  const bool secure = scheme == urls::scheme::https || scheme == urls::scheme::wss;
  if (!secure && scheme != urls::scheme::http && scheme != urls::scheme::ws)
    return Error::other(fmt::format("Unknown scheme {}. Expected http or https.", url.scheme()));
  if (url.encoded_host().empty())
    return Error::other(
        fmt::format("The deployment address {} has no host.", debug_quote(deployment_address)));
  if (!secure && !is_loopback(url))
    return Error::other(fmt::format(
        "The deployment address {} is not encrypted: the access token would travel in the "
        "clear. Use https; http is allowed only for a loopback host (127.0.0.0/8, ::1 or "
        "localhost).",
        debug_quote(deployment_address)));

  url.set_scheme_id(secure ? urls::scheme::wss : urls::scheme::ws);
  url.set_path("/api/sync");
  return std::string(url.buffer());
}

}  // namespace tessarin::convex
