#include "setup_dialog_controller.h"

#include <cstring>

namespace setup {

float DialogScale(int pixels_per_inch) { return static_cast<float>(pixels_per_inch) / 96.0f; }

DialogSize DialogSizeForScale(float scale) {
  DialogSize size;
  size.width = static_cast<int>(scale * static_cast<float>(kDialogWidth));
  size.height = static_cast<int>(scale * static_cast<float>(kDialogHeight));
  return size;
}

ViewEventAnswer FilterViewEvent(ViewEventKind kind, double client_y, uint32_t virtual_key, bool install_started) {
  switch (kind) {
    case ViewEventKind::kRightPress:
    case ViewEventKind::kRightDoubleClick:
      return ViewEventAnswer::kSwallow;
    case ViewEventKind::kLeftPress:
      if (install_started || client_y < kDragBandHeight) return ViewEventAnswer::kMoveAndPass;
      return ViewEventAnswer::kPass;
    case ViewEventKind::kKeyPress:
      return virtual_key == VK_RETURN || virtual_key == VK_ESCAPE ? ViewEventAnswer::kSwallow
                                                                  : ViewEventAnswer::kPass;
    case ViewEventKind::kOther:
      break;
  }
  return ViewEventAnswer::kPass;
}

uint32_t PageNumberFromAddress(const char* address) {
  if (address == nullptr) return 0;
  size_t end = std::strlen(address);
  size_t begin = end;
  while (begin > 0 && address[begin - 1] >= '0' && address[begin - 1] <= '9') --begin;
  if (begin == end || end - begin > 5) return 0;
  uint32_t number = 0;
  for (size_t i = begin; i < end; ++i) number = number * 10 + static_cast<uint32_t>(address[i] - '0');
  return number;
}

int PageZoomForScale(float scale) { return static_cast<int>(scale * 100.0f * scale); }

double WebViewZoomForScale(float scale) {
  if (scale <= 0) return 1.0;
  return PageZoomForScale(scale) / (100.0 * static_cast<double>(scale));
}

}  // namespace setup
