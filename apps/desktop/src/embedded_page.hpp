#pragma once

#include <optional>
#include <string_view>

#include "shell/page_server.hpp"

// The dashboard page compiled into the program, as the shell serves it.
namespace tessarin::desktop::embedded_page {

// The built page's file at exactly `path` ("/index.html"), with the type to serve it as.
[[nodiscard]] std::optional<shell::page_server::PageFile> find(std::string_view path);

}  // namespace tessarin::desktop::embedded_page
