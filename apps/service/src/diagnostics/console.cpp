/*
 * Formats each event as one console line and writes it to a file descriptor: UTC time stamp with
 * microseconds, right-aligned level, the enclosing spans, target, message and fields. Colour
 * decides only whether `style` returns an escape code or an empty string, so the layout is the
 * same either way.
 */
#include "diagnostics/console.hpp"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/span.hpp"
#include "fd.hpp"
#include "text.hpp"

namespace tessarin::diagnostics {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// One escape sequence per level; the empty string covers a value outside the enumeration.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

class Console final : public Sink {
 public:
  Console(int fd, bool colours) : fd_(fd), colours_(colours) {}

  void event(const Event& event) noexcept override {
    try {
      // The whole line is assembled before anything reaches the descriptor, so a formatting
      // failure writes nothing.
      std::string line;
      auto out = std::back_inserter(line);
      write_time(line);
      // `{:>5}` right-aligns the level name in five columns, so a four-letter name gets one
      // leading space and the lines align.
      fmt::format_to(out, " {}{:>5}{} ", style(level_colour(event.level)), level_name(event.level),
                     style(kReset));
      write_spans(line, event.span);
      fmt::format_to(out, "{}{}:{} {}", style(kDim), event.module.target, style(kReset),
                     event.message);
      for (const Field& field : event.fields)
        fmt::format_to(out, " {}{}{}={}", style(kItalic), field.name, style(kReset),
                       to_text(field.value));
      line += '\n';
      (void)write_all(fd_, line);
    } catch (...) {
      // A line that cannot be formatted (out of memory) is lost.
    }
  }

 private:
  std::string_view style(std::string_view code) const { return colours_ ? code : ""; }

  void write_time(std::string& line) const {
    // Splits the time since the epoch into whole seconds for `gmtime_r` and a microsecond
    // remainder; `floor` keeps the remainder non-negative.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    const time_t whole = static_cast<time_t>(seconds.count());
    struct tm utc {};
    // `gmtime_r` fills the local struct instead of shared static storage, so concurrent sinks do
    // not overwrite each other's time.
    gmtime_r(&whole, &utc);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two adjustments; microseconds are
    // zero-padded to six digits.
    fmt::format_to(std::back_inserter(line), "{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z{}",
                   style(kDim), utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                   utc.tm_min, utc.tm_sec, micros.count(), style(kReset));
  }

  // "outer{a=1}:inner{trace=\"t\"}: ", outermost first.
  void write_spans(std::string& line, const SpanData* innermost) const {
    // Parents are collected innermost first and printed in reverse, so the outermost span comes
    // first.
    std::vector<const SpanData*> spans;
    for (const SpanData* span = innermost; span != nullptr; span = span->parent.get())
      spans.push_back(span);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
      fmt::format_to(std::back_inserter(line), "{}{}{}", style(kBold), (*span)->name,
                     style(kReset));
      // A span without fields prints just its name, with no empty braces; `{{` and `}}` are
      // literal braces in the format.
      if (!(*span)->fields_text.empty())
        fmt::format_to(std::back_inserter(line), "{{{}}}", (*span)->fields_text);
      line += ':';
    }
    // The space before the target is added only when at least one span was printed.
    if (!spans.empty()) line += ' ';
  }

  int fd_;
  bool colours_;
};

}  // namespace

std::unique_ptr<Sink> console_sink(int fd, bool colours) {
  return std::make_unique<Console>(fd, colours);
}

// Colours go off only when `NO_COLOR` is set, non-empty and valid UTF-8; a value that is not UTF-8
// leaves them on.
bool console_colours_from_env() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0' || !is_valid_utf8(no_color);
}

}  // namespace tessarin::diagnostics
