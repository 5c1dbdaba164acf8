/*
 * `read_bytes` opens the file read-only and returns `read_all`'s bytes; `read` then rejects text
 * that is not UTF-8.
 */
#include "text_file.hpp"

#include <fcntl.h>

#include "fd.hpp"
#include "text.hpp"

namespace tessarin::text_file {

Result<std::string> read(const std::filesystem::path& path) {
  std::string text = TRY(read_bytes(path));
  if (!is_valid_utf8(text)) return Error(ErrorKind::Io, "stream did not contain valid UTF-8");
  return text;
}

Result<std::string> read_bytes(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The open failure carries `errno`, so a missing file keeps its specific error.
  if (!fd) return Error::last_os_error();
  return read_all(fd.get());
}

}  // namespace tessarin::text_file
