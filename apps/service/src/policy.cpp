/*
 * Loads and saves the response policy: `read` parses the file's text with the TOML record reader,
 * `read_or_default` checks for a regular file before reading, and `write` formats both keys by
 * hand and passes them to the private-file writer.
 */
#include "policy.hpp"

#include <fmt/format.h>

#include "paths.hpp"
#include "text.hpp"
#include "text_file.hpp"
#include "toml_record.hpp"

namespace tessarin::policy {

Result<ResponsePolicy> ResponsePolicy::read(const std::filesystem::path& path) {
  const std::string text = TRY(text_file::read(path).with_context(
      [&] { return fmt::format("Failed to read tessarin policy file {}.", display(path)); }));
  return toml_record::read<ResponsePolicy>(text).with_context([&] {
    return fmt::format("Failed to parse tessarin policy file {} as TOML.", display(path));
  });
}

Result<ResponsePolicy> ResponsePolicy::read_or_default(const std::filesystem::path& path) {
  std::error_code ignored;
  // A stat error, or a directory at the path, also yields the default instead of an error.
  if (!std::filesystem::is_regular_file(path, ignored)) return kDefaultPolicy;
  return read(path);
}

Result<void> ResponsePolicy::write(const std::filesystem::path& path) const {
  const std::string text =
      fmt::format("read_only = {}\nnetwork_access = {}\n", toml_record::bool_value(read_only),
                  toml_record::bool_value(network_access));
  return paths::write_private_file(path, text).with_context([&] {
    return fmt::format("Failed to write tessarin policy file {}.", display(path));
  });
}

}  // namespace tessarin::policy
