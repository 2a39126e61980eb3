#include "setup_dialog_controller.h"

#include <gtest/gtest.h>

namespace {

struct DpiCase {
  int dpi;
  int width;
  int height;
  int zoom;
  double view_zoom;
};

TEST(DialogLayout, SizeAndZoomFollowThePixelDensity) {
  const DpiCase cases[] = {
      {96, 820, 531, 100, 1.0}, {120, 1025, 663, 156, 1.248}, {144, 1230, 796, 225, 1.5},
      {192, 1640, 1062, 400, 2.0},
  };
  for (const auto& c : cases) {
    const float s = setup::DialogScale(c.dpi);
    const auto size = setup::DialogSizeForScale(s);
    EXPECT_EQ(size.width, c.width) << c.dpi;
    EXPECT_EQ(size.height, c.height) << c.dpi;
    EXPECT_EQ(setup::PageZoomForScale(s), c.zoom) << c.dpi;
    EXPECT_NEAR(setup::WebViewZoomForScale(s), c.view_zoom, 1e-9) << c.dpi;
  }
}

TEST(ViewEvents, PressesAndKeysBeforeAndAfterTheInstallStarts) {
  using setup::ViewEventAnswer;
  using setup::ViewEventKind;
  struct Case {
    ViewEventKind kind;
    double y;
    uint32_t key;
    bool started;
    ViewEventAnswer answer;
  };
  const Case cases[] = {
      {ViewEventKind::kLeftPress, 0, 0, false, ViewEventAnswer::kMoveAndPass},
      {ViewEventKind::kLeftPress, 399, 0, false, ViewEventAnswer::kMoveAndPass},
      {ViewEventKind::kLeftPress, 399.5, 0, false, ViewEventAnswer::kMoveAndPass},
      {ViewEventKind::kLeftPress, 400, 0, false, ViewEventAnswer::kPass},
      {ViewEventKind::kLeftPress, 530, 0, false, ViewEventAnswer::kPass},
      {ViewEventKind::kLeftPress, 400, 0, true, ViewEventAnswer::kMoveAndPass},
      {ViewEventKind::kLeftPress, 795, 0, true, ViewEventAnswer::kMoveAndPass},
      {ViewEventKind::kRightPress, 10, 0, false, ViewEventAnswer::kSwallow},
      {ViewEventKind::kRightPress, 450, 0, true, ViewEventAnswer::kSwallow},
      {ViewEventKind::kRightDoubleClick, 450, 0, false, ViewEventAnswer::kSwallow},
      {ViewEventKind::kKeyPress, 0, setup::VK_RETURN, false, ViewEventAnswer::kSwallow},
      {ViewEventKind::kKeyPress, 0, setup::VK_ESCAPE, true, ViewEventAnswer::kSwallow},
      {ViewEventKind::kKeyPress, 0, 9, false, ViewEventAnswer::kPass},
      {ViewEventKind::kKeyPress, 0, 0, false, ViewEventAnswer::kPass},
      {ViewEventKind::kOther, 10, setup::VK_RETURN, false, ViewEventAnswer::kPass},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(setup::FilterViewEvent(c.kind, c.y, c.key, c.started), c.answer) << "case " << i;
  }
}

TEST(PageAddress, ResourceNumberAtTheEnd) {
  struct Case {
    const char* address;
    uint32_t page;
  };
  const Case cases[] = {
      {"res:///148", 148}, {"res:///149", 149}, {"res://PeltoSetup/182", 182}, {"res:///", 0},
      {"about:blank", 0},  {"res:///148x", 0},  {"res:///1234567", 0},        {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(setup::PageNumberFromAddress(c.address), c.page) << (c.address ? c.address : "null");
}

}  // namespace
