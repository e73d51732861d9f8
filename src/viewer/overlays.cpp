// The texts and the layout arithmetic of the GDI overlays: the status bar, the diagnostics
// overlay of the log ring and the hover read-out panel. The drawing is in overlays_win32.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "viewer.h"

namespace viewer {

namespace {

// The line colours are COLORREF values, 0x00BBGGRR: 0x3CAAE6 is red 0xE6, green 0xAA, blue 0x3C.
constexpr uint32_t kWarningLineColour = 0x3CAAE6;
constexpr uint32_t kErrorLineColour = 0x5A5AE6;
constexpr uint32_t kPlainLineDark = 0xD2D2D2;
constexpr uint32_t kPlainLineLight = 0x3C3C3C;

// Truncates towards zero: 15 at a scale of 1.25 is 18.75 and gives 18.
int Scaled(double value, double scale) { return static_cast<int>(value * scale); }

}  // namespace

// The units count includes room for a terminating zero, so 256 allows at most 255 characters. Each
// byte becomes one UTF-16 unit without decoding, so the formatted text has to be ASCII. Empty
// output, a formatting error or zero units gives an empty string.
std::u16string FormatFigures(size_t units, const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  if (written <= 0 || units == 0) return {};
  // On truncation vsnprintf returns the length the whole text would have had, so it is capped to
  // what the buffer really holds.
  const size_t length = std::min({static_cast<size_t>(written), sizeof(buffer) - 1, units - 1});
  return std::u16string(buffer, buffer + length);
}

// 96 dots per inch is scale 1, so 144 gives 1.5. Zero or a negative value falls back to 1.
double OverlayScale(int logPixelsY) {
  const double scale = logPixelsY / 96.0;
  return scale > 0.0 ? scale : 1.0;
}

std::u16string FormatStatusCounts(uint8_t displayMode, uint32_t meshCount, uint32_t vertexCount,
                                  uint32_t triangleCount) {
  const std::string mode = platform::Utf16ToUtf8(DisplayModeName(displayMode));
  return FormatFigures(256, "%s  |  Elements: %u  |  Vertices: %u  |  Triangles: %u", mode.c_str(),
                       meshCount, vertexCount, triangleCount);
}

std::u16string FormatStatusLoad(uint64_t peakMemoryBytes, double loadTimeMs) {
  return FormatFigures(256, "Peak Memory: %.1f MB  |  Load Time: %.1f ms",
                       static_cast<double>(peakMemoryBytes) / 1048576.0, loadTimeMs);
}

StatusBarLayout LayoutStatusBar(int viewWidth, int clientHeight) {
  StatusBarLayout layout;
  layout.top = std::max(0, clientHeight - kStatusBarHeight);
  // Both halves meet at the middle, rounded down: a width of 801 splits at 400.
  layout.leftRight = viewWidth >> 1;
  layout.rightLeft = viewWidth >> 1;
  return layout;
}

DiagnosticsLayout LayoutDiagnostics(double scale, size_t lineCount) {
  DiagnosticsLayout layout;
  layout.pad = Scaled(8, scale);
  layout.lineHeight = Scaled(15, scale);
  layout.titleHeight = Scaled(22, scale);
  // Only the last lines are shown: with three lines more than the limit, first is 3 and the three
  // at the front are skipped.
  layout.first = lineCount > kDiagnosticsShownLines ? lineCount - kDiagnosticsShownLines : 0;
  layout.shown = lineCount - layout.first;
  // An empty log still gets the height of one line, for the message drawn in its place: at scale 1
  // that is 22 + 15 + 16 = 53.
  layout.boxHeight = layout.titleHeight +
                     layout.lineHeight * static_cast<int>(std::max<size_t>(layout.shown, 1)) +
                     2 * layout.pad;
  return layout;
}

std::u16string FormatDiagnosticsTitle(size_t lineCount) {
  std::u16string title =
      FormatFigures(128, "Diagnostics (%zu line%s)", lineCount, lineCount == 1 ? "" : "s");
  // The dash is not ASCII, so this part is appended as UTF-16 and not passed through
  // FormatFigures.
  title += u" \u2014 press D to close";
  return title.substr(0, 127);
}

uint32_t DiagnosticsLineColour(std::u16string_view line, bool darkMode) {
  // The warning mark is looked for first, so a line holding both marks gets the warning colour.
  if (line.find(u"[warning]") != std::u16string_view::npos) return kWarningLineColour;
  if (line.find(u"[error]") != std::u16string_view::npos) return kErrorLineColour;
  return darkMode ? kPlainLineDark : kPlainLineLight;
}

HoverPanelMetrics MeasureHoverPanel(double scale, int viewHeight) {
  HoverPanelMetrics metrics;
  // A positive scale below 1/16 would still give no line height to divide by.
  metrics.lineHeight = std::max(1, Scaled(16, scale));
  metrics.pad = Scaled(8, scale);
  metrics.minWidth = Scaled(320, scale);
  // At scale 1 a view 600 high leaves 576 and (576 - 16) / 16 = 35 lines. A very low view still
  // gets 80, which is exactly the minimum of 4 lines.
  metrics.availableHeight = std::max(viewHeight - Scaled(24, scale), Scaled(80, scale));
  metrics.maxLines = std::max((metrics.availableHeight - 2 * metrics.pad) / metrics.lineHeight, 4);
  return metrics;
}

void FitHoverLines(const HoverPanelMetrics& metrics, bool justCopied,
                   std::vector<std::u16string>& lines) {
  // One line is reserved for the footer. With maxLines 4, keep is 3, so five lines become the
  // first two, the dots and the footer. MeasureHoverPanel gives at least 4, so keep - 1 cannot
  // wrap below zero.
  const size_t keep = static_cast<size_t>(metrics.maxLines - 1);
  if (lines.size() > keep) {
    lines.resize(keep - 1);
    lines.emplace_back(u"...");
  }
  lines.emplace_back(justCopied ? kCopiedFooter : kCopyHintFooter);
}

PanelRect PlaceHoverPanel(const HoverPanelMetrics& metrics, double scale, int textWidth,
                          size_t lineCount, int mouseX, int mouseY, int viewWidth, int viewHeight) {
  PanelRect panel;
  const int inset = Scaled(4, scale);
  // The text sets the width, up to the view less two line heights, but minWidth wins over both.
  panel.width =
      std::min(std::max(metrics.minWidth, viewWidth - 2 * metrics.lineHeight),
               std::max(metrics.minWidth, std::max(0, textWidth) + 2 * metrics.pad + inset));
  // The product is formed in 64 bits, so a large line count is capped by the available height
  // before it is narrowed to int.
  panel.height = static_cast<int>(std::min<int64_t>(
      metrics.availableHeight,
      static_cast<int64_t>(lineCount) * metrics.lineHeight + inset + 2 * metrics.pad));
  panel.x = mouseX + Scaled(16, scale);
  panel.y = mouseY + Scaled(16, scale);
  // A panel that would cross an edge flips to the other side of the cursor. At scale 1, with width
  // 320, view 800 and mouse at 700, 716 + 320 is too far, so x becomes 700 - 320 - 8 = 372.
  if (panel.x + panel.width > viewWidth) panel.x = mouseX - panel.width - metrics.pad;
  if (panel.y + panel.height > viewHeight) panel.y = mouseY - metrics.pad - panel.height;
  // Applied last, so a panel too big for the view keeps its top left corner visible and runs over
  // the right or bottom edge.
  panel.x = std::max(panel.x, inset);
  panel.y = std::max(panel.y, inset);
  return panel;
}

}  // namespace viewer
