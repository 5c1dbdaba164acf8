/*
 * Checks the tray icon frames from shell::tray_icons. Each frame's PNG is decoded with cairo and
 * checked for size, alpha format and ink: every fully opaque pixel must have the ink's colour. The
 * frames must give the expected number of distinct images. write_frames must leave one PNG per
 * frame and ink, named by icon_name.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include <memory>
#include <set>

#include "shell/tray.hpp"
#include "shell/tray_icons.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

namespace icons = shell::tray_icons;
using icons::Ink;

struct Decoded {
  int width = 0;
  int height = 0;
  bool alpha = false;
  std::set<std::uint32_t> opaque_colours;
};

// Reads PNG bytes back with cairo's own decoder.
Decoded decode(const std::string& png) {
  // The read position lives outside the callback. It reaches the callback through Source, because
  // cairo passes only the closure pointer.
  std::size_t offset = 0;
  struct Source {
    const std::string* bytes;
    std::size_t* offset;
  } source{&png, &offset};
  // cairo calls this for each chunk it needs. A request past the end reports a read error, so
  // truncated data yields a failed surface.
  auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto& from = *static_cast<Source*>(closure);
    if (*from.offset + length > from.bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(from.bytes->data() + *from.offset, length, data);
    *from.offset += length;
    return CAIRO_STATUS_SUCCESS;
  };
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png_stream(read, &source), cairo_surface_destroy);
  Decoded decoded;
  // A failed decode leaves width and height at 0, so the size checks fail and no pixel data is
  // read.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return decoded;
  decoded.width = cairo_image_surface_get_width(surface.get());
  decoded.height = cairo_image_surface_get_height(surface.get());
  decoded.alpha = cairo_image_surface_get_format(surface.get()) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x) {
      std::uint32_t pixel;
      // cairo keeps ARGB32 pixels as native-endian 32-bit words with alpha in the top byte.
      // Copying into a uint32 therefore puts alpha in bits 24 to 31 on any byte order. Only fully
      // opaque pixels are kept, since their colour bits are not scaled by premultiplied alpha.
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      if ((pixel >> 24) == 0xFF) decoded.opaque_colours.insert(pixel & 0xFFFFFF);
    }
  return decoded;
}

TEST(TrayIcons, TenFramesOfSixtyFourPixelsInOneInkOnTransparency) {
  for (const Ink ink : {Ink::Dark, Ink::Light}) {
    std::set<std::string> distinct;
    for (std::size_t frame = 0; frame < shell::kTrayFrameCount; ++frame) {
      const std::string png = icons::frame_png(frame, ink);
      const Decoded image = decode(png);
      EXPECT_EQ(image.width, 64);
      EXPECT_EQ(image.height, 64);
      EXPECT_TRUE(image.alpha);
      const std::uint32_t ink_colour = ink == Ink::Dark ? 0x000000 : 0xFFFFFF;
      EXPECT_EQ(image.opaque_colours, std::set<std::uint32_t>{ink_colour}) << frame;
      distinct.insert(png);
    }
    EXPECT_EQ(distinct.size(), 8u) << "the idle image and seven busy images";
    // The frames at 8 and 9 repeat frame 1's image, which is why the distinct count is 8.
    EXPECT_EQ(icons::frame_png(8, ink), icons::frame_png(1, ink));
    EXPECT_EQ(icons::frame_png(9, ink), icons::frame_png(1, ink));
  }
}

TEST(TrayIcons, WritesEveryFrameInBothInks) {
  test::TempDir dir;
  ASSERT_TRUE(icons::write_frames(dir.path()));
  for (const Ink ink : {Ink::Dark, Ink::Light})
    for (std::size_t frame = 0; frame < shell::kTrayFrameCount; ++frame)
      EXPECT_TRUE(
          std::filesystem::is_regular_file(dir.path() / (icons::icon_name(frame, ink) + ".png")));
  // The name joins a prefix, the ink and the frame number: frame 3 in light ink is
  // "tessarin-tray-light-3".
  EXPECT_EQ(icons::icon_name(3, Ink::Light), "tessarin-tray-light-3");
}

}  // namespace
}  // namespace tessarin::desktop
