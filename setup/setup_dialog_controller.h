// The install dialog's decisions that need no window: its size and page
// zoom from the screen's pixel density, the drag band, and which view
// events are swallowed before the page sees them.
#pragma once

#include <cstdint>

namespace setup {

inline constexpr int kDialogWidth = 820;
inline constexpr int kDialogHeight = 531;
inline constexpr int kDragBandHeight = 400;  // pixels, not scaled
inline constexpr uint32_t kMainPage = 148;
inline constexpr uint32_t kProgressPage = 149;

// Virtual key codes the filter knows.
inline constexpr uint32_t VK_RETURN = 13;
inline constexpr uint32_t VK_ESCAPE = 27;

// The scale: horizontal pixels per inch / 96.
float DialogScale(int pixels_per_inch);

struct DialogSize {
  int width = 0;
  int height = 0;
};
// trunc(s x 820) x trunc(s x 531).
DialogSize DialogSizeForScale(float scale);
// The main page's zoom in percent: trunc(s x 100 x s).
int PageZoomForScale(float scale);
// The zoom factor given to the web view. The page zoom above is measured
// against a view that already draws s pixels per page pixel; this view draws
// one, so the factor is the page zoom / (100 x s): the page then fills the
// window, which grows by s (applying s x s here would push the buttons out
// of it).
double WebViewZoomForScale(float scale);

enum class ViewEventKind { kRightPress, kRightDoubleClick, kLeftPress, kKeyPress, kOther };

enum class ViewEventAnswer {
  kPass,          // on to the page
  kSwallow,       // the page never sees it
  kMoveAndPass,   // starts a window move and still reaches the page
};

// `client_y` for presses (client coordinates), `virtual_key` for key
// presses. Before the install starts the drag band is the top 400 pixels;
// after, the whole window.
ViewEventAnswer FilterViewEvent(ViewEventKind kind, double client_y, uint32_t virtual_key, bool install_started);

// The resource number at the end of a page address ("res:///148" -> 148);
// 0 when the address does not end in digits.
uint32_t PageNumberFromAddress(const char* address);

}  // namespace setup
