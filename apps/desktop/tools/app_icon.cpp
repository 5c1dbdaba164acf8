// Writes the application's icon, the tray's resting mosaic, as a PNG file for the launcher.
#include <cstdio>
#include <fstream>

#include "shell/tray_icons.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  namespace tray_icons = tessarin::desktop::shell::tray_icons;
  const std::string png = tray_icons::frame_png(0, tray_icons::Ink::Dark);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "Could not write the icon %s.\n", argv[1]);
    return 1;
  }
  return 0;
}
