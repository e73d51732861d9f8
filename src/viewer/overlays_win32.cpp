// The GDI overlays drawn over the OpenGL image after the buffer swap: the status bar, the
// diagnostics overlay of the log ring and the hover read-out panel. Their texts and layout are
// in overlays.cpp.
#include <algorithm>
#include <climits>

#include "viewer_internal.h"

namespace viewer {

namespace {

// One colour for each display mode, as COLORREF values in the order 0x00BBGGRR: the dark title
// colour 0xFFB48C is blue 0xFF, green 0xB4, red 0x8C, a light blue.
struct ModeColour {
  COLORREF dark;
  COLORREF light;
  COLORREF Of(bool darkMode) const { return darkMode ? dark : light; }
};

constexpr ModeColour kStatusBackground{0x2D2D2D, 0xF0F0F0};
constexpr ModeColour kStatusLine{0x505050, 0xB4B4B4};
constexpr ModeColour kStatusText{0xC8C8C8, 0x3C3C3C};
constexpr ModeColour kDiagnosticsBackground{0x262626, 0xE8E8E8};
constexpr ModeColour kDiagnosticsBorder{0x787878, 0xA0A0A0};
constexpr ModeColour kDiagnosticsTitle{0xFFB48C, 0xA03C00};
constexpr ModeColour kDiagnosticsEmpty{0xB4B4B4, 0x5A5A5A};
constexpr ModeColour kHoverBackground{0x2D2323, 0xF8FFFF};
constexpr ModeColour kHoverBorder{0x50B450, 0x008C00};
constexpr ModeColour kHoverText{0xDCDCDC, 0x1E1E1E};
constexpr ModeColour kHoverFooter{0x828282, 0x787878};

// The GDI text calls take the length as an int. Passing it explicitly also means that a view needs
// no terminating zero.
int TextLength(std::u16string_view text) {
  return static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
}

// The rectangle is taken by value because DrawTextW wants a pointer it may write through; the
// caller's copy stays as it was.
void DrawLine(HDC dc, std::u16string_view text, RECT rect, UINT format) {
  DrawTextW(dc, reinterpret_cast<const wchar_t*>(text.data()), TextLength(text), &rect, format);
}

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// The window's own device context for one overlay, with the overlay font and transparent text;
// everything selected is restored when it ends.
class OverlayDc {
 public:
  // When GetDC fails, the destructor does nothing either and Get returns null, so each user has to
  // test Get before drawing. The font is a stock object and is never deleted.
  explicit OverlayDc(HWND window) : window_(window), dc_(GetDC(window)) {
    if (dc_ == nullptr) return;
    oldFont_ = SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc_, TRANSPARENT);
  }
  ~OverlayDc() {
    if (dc_ == nullptr) return;
    // The viewer class is registered with CS_OWNDC, so its context keeps its selections after
    // ReleaseDC; without this the overlay font would stay selected for later drawing.
    SelectObject(dc_, oldFont_);
    ReleaseDC(window_, dc_);
  }
  // A copy would restore the font and release the same context a second time.
  OverlayDc(const OverlayDc&) = delete;
  OverlayDc& operator=(const OverlayDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ oldFont_ = nullptr;
};

}  // namespace

void DrawStatusBar(HWND window, const PluginState& state) {
  OverlayDc overlay(window);
  HDC dc = overlay.Get();
  if (dc == nullptr) return;
  const bool dark = state.darkMode;
  const int width = GetViewportWidth(state);
  const int height = state.clientHeight;
  const StatusBarLayout layout = LayoutStatusBar(width, height);
  FillSolid(dc, RECT{0, layout.top, width, height}, kStatusBackground.Of(dark));
  HPEN pen = CreatePen(PS_SOLID, 1, kStatusLine.Of(dark));
  // The previous pen is kept because a pen has to be selected out of the context before
  // DeleteObject may free it.
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, 0, layout.top, nullptr);
  // LineTo leaves out its end point, so the line covers the pixels 0 to width - 1.
  LineTo(dc, width, layout.top);
  SelectObject(dc, oldPen);
  DeleteObject(pen);

  SetTextColor(dc, kStatusText.Of(dark));
  // The formatted string is a temporary that lives until the end of this statement, long enough
  // for the view that DrawLine takes of it.
  DrawLine(dc,
           FormatStatusCounts(static_cast<uint8_t>(state.displayMode), state.meshCount,
                              state.vertexCount, state.triangleCount),
           RECT{8, layout.top, layout.leftRight, height}, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  // Right-aligned, ending 8 pixels before the edge as the left text starts 8 pixels after it.
  // DrawTextW clips to the rectangle, so neither text can run into the other half.
  DrawLine(dc, FormatStatusLoad(state.peakMemoryBytes, state.loadTimeMs),
           RECT{layout.rightLeft, layout.top, width - 8, height},
           DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
}

void DrawDiagnosticsOverlay(HWND window, const PluginState& state) {
  // Before the first load has set up the logging there is nothing to show.
  if (!model::LogRingExists()) return;
  // The layout, the title and the loop below all use this one copy, so their line counts agree
  // even if something is logged during the drawing.
  const std::vector<std::u16string> lines = model::SnapshotLogLines();
  OverlayDc overlay(window);
  HDC dc = overlay.Get();
  if (dc == nullptr) return;
  const bool dark = state.darkMode;
  const int width = GetViewportWidth(state);
  const DiagnosticsLayout layout =
      LayoutDiagnostics(OverlayScale(GetDeviceCaps(dc, LOGPIXELSY)), lines.size());
  FillSolid(dc, RECT{0, 0, width, layout.boxHeight}, kDiagnosticsBackground.Of(dark));
  HPEN pen = CreatePen(PS_SOLID, 1, kDiagnosticsBorder.Of(dark));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // Rectangle also fills with the selected brush; the null brush leaves the background just
  // painted and draws only the border.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, width, layout.boxHeight);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);

  const int pad = layout.pad;
  const int textTop = pad + layout.titleHeight;
  SetTextColor(dc, kDiagnosticsTitle.Of(dark));
  // The title gives the number of all captured lines, which may be more than the number drawn
  // below it.
  DrawLine(dc, FormatDiagnosticsTitle(lines.size()), RECT{pad, pad, width - pad, textTop},
           DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  if (lines.empty()) {
    SetTextColor(dc, kDiagnosticsEmpty.Of(dark));
    // Uses the one line of height that LayoutDiagnostics reserves for an empty log.
    DrawLine(dc, u"No warnings or errors captured.",
             RECT{pad, textTop, width - pad, textTop + layout.lineHeight},
             DT_NOPREFIX | DT_SINGLELINE);
    return;
  }
  int top = textTop;
  // Starting at layout.first leaves exactly layout.shown lines, the number the box height was
  // computed for.
  for (size_t i = layout.first; i < lines.size(); ++i) {
    SetTextColor(dc, DiagnosticsLineColour(lines[i], dark));
    DrawLine(dc, lines[i], RECT{pad, top, width - pad, top + layout.lineHeight},
             DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
    top += layout.lineHeight;
  }
}

// Draws into a context owned by the caller, so it selects and restores font, brush and pen itself.
// The steps depend on each other: the lines are built, cut to the height with the footer added,
// measured, and only then is the panel placed. Returns false only when there is no context.
bool DrawHoverPanel(HDC dc, const model::RenderScene& scene, size_t meshIndex, bool darkMode,
                    int mouseX, int mouseY, int viewWidth, int viewHeight, bool justCopied) {
  if (dc == nullptr) return false;
  const double scale = OverlayScale(GetDeviceCaps(dc, LOGPIXELSY));
  const HoverPanelMetrics metrics = MeasureHoverPanel(scale, viewHeight);
  std::vector<std::u16string> lines;
  BuildReadoutLines(scene, meshIndex, kHoverPropertyBudget, lines);
  FitHoverLines(metrics, justCopied, lines);

  // Selected before measuring, since the text extents are those of the font in the context at that
  // moment.
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int textWidth = 0;
  for (const std::u16string& line : lines) {
    SIZE extent = {};
    // A line that cannot be measured does not widen the panel; it is still drawn, with an ellipsis
    // if it is too long.
    if (GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(line.data()), TextLength(line),
                              &extent)) {
      textWidth = std::max(textWidth, static_cast<int>(extent.cx));
    }
  }
  const PanelRect panel = PlaceHoverPanel(metrics, scale, textWidth, lines.size(), mouseX, mouseY,
                                          viewWidth, viewHeight);
  HBRUSH brush = CreateSolidBrush(kHoverBackground.Of(darkMode));
  HPEN pen = CreatePen(PS_SOLID, 1, kHoverBorder.Of(darkMode));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  const int right = panel.x + panel.width;
  const int bottom = panel.y + panel.height;
  // One call fills the panel with the brush and draws its border with the pen.
  Rectangle(dc, panel.x, panel.y, right, bottom);

  SetBkMode(dc, TRANSPARENT);
  const int pad = metrics.pad;
  int top = panel.y + pad;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Stops before a line would reach into the lower padding. At scale 1, four lines need 64 + 4 +
    // 16 = 84; capped to 80, the last one ends at 8 + 64 = 72 = 80 - 8 and still fits.
    if (top + metrics.lineHeight > bottom - pad) break;
    // FitHoverLines appends the footer last, so the last index identifies it.
    const bool footer = i + 1 == lines.size();
    SetTextColor(dc, (footer ? kHoverFooter : kHoverText).Of(darkMode));
    DrawLine(dc, lines[i], RECT{panel.x + pad, top, right - pad, bottom - pad},
             DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
    top += metrics.lineHeight;
  }
  // The old objects go back first, because a brush or pen still selected into a context must not
  // be deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  return true;
}

}  // namespace viewer
