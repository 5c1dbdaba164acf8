#include "text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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
  if (!fd) return Error::last_os_error();
  std::string bytes;
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace tessarin::text_file
