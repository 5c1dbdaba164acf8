#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "error.hpp"

// The tray's ten animation frames (see kTrayFrameCount): a 2 × 2 mosaic whose tiles are all
// filled at rest and light up in turn while agents work. Drawn as 64 × 64 PNG images in one
// ink colour on transparency, once per panel brightness.
namespace tessarin::desktop::shell::tray_icons {

inline constexpr int kIconSize = 64;

enum class Ink {
  Dark,   // for light panels
  Light,  // for dark panels
};

// The PNG bytes of `frame` (below kTrayFrameCount).
[[nodiscard]] std::string frame_png(std::size_t frame, Ink ink);

// The icon name the tray asks for; the file is this name with ".png".
[[nodiscard]] std::string icon_name(std::size_t frame, Ink ink);

// Writes every frame in both inks into `dir`.
[[nodiscard]] Result<void> write_frames(const std::filesystem::path& dir);

}  // namespace tessarin::desktop::shell::tray_icons
