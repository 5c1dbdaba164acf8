/*
 * Draws the tray's animation frames with cairo and returns them as PNG bytes or writes them to a
 * directory. Each frame selects one of eight tile patterns. draw paints that pattern's four tiles
 * in black or white on a transparent square, and frame_png encodes the surface through a callback
 * that appends to a string. write_frames names each file with icon_name, which is the name the
 * tray asks for.
 */
#include "shell/tray_icons.hpp"

#include <array>
#include <memory>

#include <cairo.h>
#include <fmt/format.h>

#include "paths.hpp"
#include "shell/tray.hpp"
#include "text.hpp"

namespace tessarin::desktop::shell::tray_icons {
namespace {

// Tiles in clockwise order: top left, top right, bottom right, bottom left.
using Lit = std::array<bool, 4>;

// Idle shows the whole mosaic; the busy images walk one and two tiles around it.
constexpr std::array<Lit, 8> kPatterns = {{
    {true, true, true, true},
    {true, false, false, false},
    {true, true, false, false},
    {false, true, false, false},
    {false, true, true, false},
    {false, false, true, false},
    {false, false, true, true},
    {false, false, false, true},
}};

constexpr double kMargin = 6;
constexpr double kGap = 6;
// Each tile's side length. With a 64-pixel icon it is (64 − 12 − 6) / 2 = 23, so two tiles and the
// gap exactly fill the space between the margins.
constexpr double kTile = (kIconSize - 2 * kMargin - kGap) / 2;
constexpr double kRadius = 5;
constexpr double kOutline = 3;

// Frames 0 to 7 pick the pattern with the same index, and 8, 9 or any larger frame falls back to
// pattern 1.
std::size_t pattern_of(std::size_t frame) {
  return frame < kPatterns.size() ? frame : 1;  // frames 8 and 9 repeat image 1
}

// Traces the outline clockwise as four quarter arcs, starting at the top-right corner. cairo joins
// each arc to the next with a straight edge.
void rounded_tile(cairo_t* cr, double x, double y, double size) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - kRadius, y + kRadius, kRadius, -M_PI / 2, 0);
  cairo_arc(cr, x + size - kRadius, y + size - kRadius, kRadius, 0, M_PI / 2);
  cairo_arc(cr, x + kRadius, y + size - kRadius, kRadius, M_PI / 2, M_PI);
  cairo_arc(cr, x + kRadius, y + kRadius, kRadius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Tile positions follow the Lit order. For example, tile 1 sits at x = 6 + (23 + 6) = 35, y = 6.
// Unlit tiles are 20-pixel outlines drawn 1.5 pixels inside the tile.
void draw(cairo_t* cr, const Lit& lit, Ink ink) {
  const double level = ink == Ink::Dark ? 0.0 : 1.0;
  cairo_set_source_rgba(cr, level, level, level, 1.0);
  cairo_set_line_width(cr, kOutline);
  constexpr std::array<std::array<int, 2>, 4> cells = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (std::size_t tile = 0; tile < cells.size(); ++tile) {
    const double x = kMargin + cells[tile][0] * (kTile + kGap);
    const double y = kMargin + cells[tile][1] * (kTile + kGap);
    if (lit[tile]) {
      rounded_tile(cr, x, y, kTile);
      cairo_fill(cr);
    } else {
      // Inset by half the line so that outlined and filled tiles share their outer edge.
      rounded_tile(cr, x + kOutline / 2, y + kOutline / 2, kTile - kOutline);
      cairo_stroke(cr);
    }
  }
}

// cairo's PNG write callback appends every chunk to the std::string passed as the closure.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

}  // namespace

// The context lives only for the drawing and is destroyed before the surface is encoded. A new
// ARGB32 surface starts transparent, so pixels outside the tiles stay clear.
std::string frame_png(std::size_t frame, Ink ink) {
  const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize));
  {
    const std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    draw(cr.get(), kPatterns[pattern_of(frame)], ink);
  }
  std::string png;
  cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png);
  return png;
}

// For example, frame 3 in dark ink gives "tessarin-tray-dark-3".
std::string icon_name(std::size_t frame, Ink ink) {
  return fmt::format("tessarin-tray-{}-{}", ink == Ink::Dark ? "dark" : "light", frame);
}

// Writes 2 × 10 = 20 files, dark ink first. The first failed write ends the loop with its context
// added, and files already written stay.
Result<void> write_frames(const std::filesystem::path& dir) {
  for (const Ink ink : {Ink::Dark, Ink::Light}) {
    for (std::size_t frame = 0; frame < kTrayFrameCount; ++frame) {
      const std::filesystem::path file = dir / (icon_name(frame, ink) + ".png");
      TRY(paths::write_private_file(file, frame_png(frame, ink)).with_context([&] {
        return fmt::format("Could not write the tray icon {}.", display(file));
      }));
    }
  }
  return {};
}

}  // namespace tessarin::desktop::shell::tray_icons
