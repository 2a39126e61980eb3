// nimbo::Frame: construction checks and messages, plane views, copies,
// coordinate maps and the conversions to upright RGB and grey.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "nimbo_frame.h"
#include "nimbo_seer.h"

namespace {

using nimbo::Frame;

// The messages are compared as whole strings, so rewording one in the frame code fails the table
// below.
const char kOnePlaneArgs[] = "data, width, height and bytes_per_row must be correct values.";
const char kPlanesArgs[] = "datas, width, height and bytes_per_rows must be correct values.";
const char kYuvGeometry[] = "yuv image should have an even number of cols and rows divisible by 4";
const char kUnknownType[] = "Unknown frame type.";
const char kNotSupported[] = "Not supported frame type.";

std::string constructionMessage(const std::function<void()>& construct) {
  // Only std::invalid_argument is turned into text. Another exception type passes through and
  // fails the test, and a constructor that does not throw returns a text that matches none of the
  // messages.
  try {
    construct();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(constructed)";
}

// Flat planes of a 4:2:0 picture, filled with one Y, U and V value.
struct Yuv {
  // For 64 × 48 this gives 3072 bytes of Y, then 768 of U and 768 of V, 4608 in all. The casts
  // make the product a size_t before it is multiplied further.
  Yuv(int w, int h, uint8_t y, uint8_t u, uint8_t v)
      : width(w), height(h), i420(static_cast<size_t>(w) * h * 3 / 2) {
    const size_t luma = static_cast<size_t>(w) * h;
    std::fill(i420.begin(), i420.begin() + luma, y);
    std::fill(i420.begin() + luma, i420.begin() + luma + luma / 4, u);
    // U and V are separate blocks. If the same bytes are read as NV12, a 64 × 48 picture gets 12
    // chroma rows of U values followed by 12 of V values, so its colour is uniform only when u
    // equals v. Tests that check NV12 colours therefore use 128 for both.
    std::fill(i420.begin() + luma + luma / 4, i420.end(), v);
  }
  int width, height;
  std::vector<uint8_t> i420;
};

TEST(FrameConstruction, FailuresCarryTheirMessageInCheckOrder) {
  // Larger than any picture in the table needs, so a constructor that wrongly accepts its
  // arguments still reads inside the buffer.
  const std::vector<uint8_t> buf(64 * 64 * 4, 1);
  const uint8_t* p = buf.data();
  struct Case {
    const char* what;
    std::function<void()> construct;
    const char* message;
  };
  // Formats are plain numbers because some cases need values outside the known range. A row
  // distance of 0 is valid and stands for tightly packed rows; only negative ones are refused.
  // "Not supported" is for a known format with the wrong number of planes, such as I420 in two,
  // while "Unknown" is for a number that is no format at all. Heights 6 and 10 fail because they
  // are even but not divisible by 4.
  const Case cases[] = {
      {"null data", [&] { Frame(nullptr, 8, 8, 0, 0, 0); }, kOnePlaneArgs},
      {"zero width", [&] { Frame(p, 0, 8, 0, 0, 0); }, kOnePlaneArgs},
      {"zero height", [&] { Frame(p, 8, 0, 0, 0, 0); }, kOnePlaneArgs},
      {"negative row distance", [&] { Frame(p, 8, 8, 0, 0, -1); }, kOnePlaneArgs},
      // Argument check before geometry, geometry before the format test.
      {"bad args and geometry", [&] { Frame(p, 7, 8, 4, 0, -1); }, kOnePlaneArgs},
      {"odd width NV12", [&] { Frame(p, 7, 8, 4, 0, 0); }, kYuvGeometry},
      {"height 6 I420", [&] { Frame(p, 8, 6, 6, 0, 0); }, kYuvGeometry},
      {"format 7", [&] { Frame(p, 8, 8, 7, 0, 0); }, kUnknownType},
      {"format -1", [&] { Frame(p, 8, 8, -1, 0, 0); }, kUnknownType},
      {"two planes, second null", [&] { Frame(p, nullptr, 8, 8, 4, 0, 0, 0); }, kPlanesArgs},
      {"two planes, row distance", [&] { Frame(p, p, 8, 8, 4, 0, 0, -1); }, kPlanesArgs},
      {"two planes, geometry", [&] { Frame(p, p, 8, 10, 4, 0, 0, 0); }, kYuvGeometry},
      {"two planes, format 9", [&] { Frame(p, p, 8, 8, 9, 0, 0, 0); }, kUnknownType},
      {"two planes, I420", [&] { Frame(p, p, 8, 8, 6, 0, 0, 0); }, kNotSupported},
      {"two planes, RGBA", [&] { Frame(p, p, 8, 8, 0, 0, 0, 0); }, kNotSupported},
      {"three planes, third null", [&] { Frame(p, p, nullptr, 8, 8, 6, 0, 0, 0, 0); },
       kPlanesArgs},
      {"three planes, row distance", [&] { Frame(p, p, p, 8, 8, 6, 0, 0, -2, 0); }, kPlanesArgs},
      {"three planes, NV12", [&] { Frame(p, p, p, 8, 8, 4, 0, 0, 0, 0); }, kNotSupported},
      {"three planes, format -1", [&] { Frame(p, p, p, 8, 8, -1, 0, 0, 0, 0); }, kUnknownType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(constructionMessage(c.construct), c.message);
  }
}

TEST(FramePlanes, OnePlaneNv12ViewsTheWholeBuffer) {
  std::vector<uint8_t> buf(640 * 720);
  // Each byte holds its row number modulo 256, so a view that starts at the wrong row shows a
  // wrong value. 720 rows are 480 of luma and 240 of chroma.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i / 640);
  const Frame f(buf.data(), 640, 480, NIMBO_FRAME_NV12, 0, 0);
  EXPECT_EQ(f.image.rows, 720);
  EXPECT_EQ(f.image.cols, 640);
  EXPECT_TRUE(f.image.isContinuous());
  EXPECT_EQ(f.yPlane.rows, 480);
  EXPECT_EQ(f.yPlane.cols, 640);
  // Equal data pointers prove that the plane is a view into the image and not a copy.
  EXPECT_EQ(f.yPlane.data, f.image.data);
  EXPECT_EQ(f.uvPlane.rows, 240);
  // 320 columns of two channels cover the same 640 bytes as a luma row.
  EXPECT_EQ(f.uvPlane.cols, 320);
  EXPECT_EQ(f.uvPlane.channels(), 2);
  EXPECT_EQ(f.uvPlane.data, f.image.ptr(480));
  EXPECT_TRUE(f.uPlane.empty());
  EXPECT_TRUE(f.vPlane.empty());
  // Chroma starts at row 480, whose bytes hold 480 − 256 = 224.
  EXPECT_EQ(f.uvPlane.at<cv::Vec2b>(0, 0), cv::Vec2b(480 % 256, 480 % 256));
}

TEST(FramePlanes, PlanesAtTheirOwnRowDistancesLandInOneContinuousBuffer) {
  const int w = 16, h = 8;
  // NV21 in two padded planes.
  std::vector<uint8_t> y(h * (w + 5), 0xEE), vu(h / 2 * (w + 3), 0xEE);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * (w + 5) + c] = static_cast<uint8_t>(r * w + c);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w; ++c) vu[r * (w + 3) + c] = static_cast<uint8_t>(200 - r * w - c);
  const Frame nv21(y.data(), vu.data(), w, h, NIMBO_FRAME_NV21, 0, w + 5, w + 3);
  // The planes arrive with rows of 21 and 19 bytes, and the frame must pack them into rows of 16
  // without gaps.
  ASSERT_TRUE(nv21.image.isContinuous());
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) EXPECT_EQ(nv21.image.at<uint8_t>(r, c), r * w + c);
  // The interleaved chroma rows follow directly below the 8 luma rows, in the byte order they were
  // given.
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w; ++c) EXPECT_EQ(nv21.image.at<uint8_t>(h + r, c), 200 - r * w - c);

  // I420 in three padded planes: U at byte w × h, V at w × h × 5/4.
  std::vector<uint8_t> u(h / 2 * (w / 2 + 7), 0xEE), v(h / 2 * (w / 2 + 1), 0xEE);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      u[r * (w / 2 + 7) + c] = static_cast<uint8_t>(100 + r * 8 + c);
      v[r * (w / 2 + 1) + c] = static_cast<uint8_t>(150 + r * 8 + c);
    }
  const Frame i420(y.data(), u.data(), v.data(), w, h, NIMBO_FRAME_I420, 0, w + 5, w / 2 + 7,
                   w / 2 + 1);
  EXPECT_EQ(i420.uPlane.data, i420.image.data + w * h);
  EXPECT_EQ(i420.vPlane.data, i420.image.data + w * h * 5 / 4);
  EXPECT_TRUE(i420.uPlane.isContinuous());
  EXPECT_TRUE(i420.vPlane.isContinuous());
  // The flat index runs over the 32 samples of each plane, 8 to a row. For example i = 9 is row 1,
  // column 1, and expects 109 in U and 159 in V. This finds any gap left between rows or planes.
  for (int i = 0; i < w * h / 4; ++i) {
    EXPECT_EQ(i420.image.data[w * h + i], 100 + (i / 8) * 8 + i % 8);
    EXPECT_EQ(i420.image.data[w * h * 5 / 4 + i], 150 + (i / 8) * 8 + i % 8);
  }
}

TEST(FramePlanes, CopiesShareThePixelsAndKeepThemAlive) {
  const Yuv yuv(32, 16, 90, 100, 110);
  // Held by pointer so that the original can be destroyed while the copy lives on.
  auto original = std::make_unique<Frame>(yuv.i420.data(), 32, 16, NIMBO_FRAME_I420, 270, 0);
  const Frame copy(*original);
  EXPECT_EQ(copy.image.data, original->image.data);
  EXPECT_EQ(copy.yPlane.data, original->yPlane.data);
  EXPECT_EQ(copy.uPlane.data, original->uPlane.data);
  EXPECT_EQ(copy.vPlane.data, original->vPlane.data);
  EXPECT_EQ(copy.rotation, 270);
  original.reset();
  // The copy alone now holds the pixels (ASan reports a read of freed memory).
  EXPECT_EQ(copy.vPlane.at<uint8_t>(7, 15), 110);
}

TEST(FrameCoordinates, Rotation90MapsRectsAndPoints) {
  std::vector<uint8_t> buf(640 * 480 * 3);
  const Frame f(buf.data(), 640, 480, NIMBO_FRAME_RGB, 90, 0);
  EXPECT_EQ(f.uprightWidth(), 480);
  EXPECT_EQ(f.uprightHeight(), 640);
  // Turning by 90 makes the new x the distance from the bottom edge, 480 − 20 − 50 = 410, and the
  // new y the old x, 10; width and height change places.
  EXPECT_EQ(f.toUprightRect({10, 20, 100, 50}), cv::Rect(410, 10, 50, 100));
  EXPECT_EQ(f.toSourceRect({410, 10, 50, 100}), cv::Rect(10, 20, 100, 50));
  const auto up = f.toUprightPoints({{10.0f, 20.0f}});
  ASSERT_EQ(up.size(), 1u);
  // Points use the full height, 480 − 20 = 460, with no 1 subtracted: they are positions on a
  // continuous plane, not pixel indexes, which keeps them in line with the corners of the
  // rectangles.
  EXPECT_EQ(up[0], cv::Point2f(460.0f, 10.0f));
  EXPECT_EQ(f.toSourcePoints(up)[0], cv::Point2f(10.0f, 20.0f));
}

TEST(FrameCoordinates, TableOfRotations) {
  // W = 640, H = 480; rect (10, 20, 100, 50), point (10.5, 20.25).
  struct Case {
    int rotation;
    int uprightWidth, uprightHeight;
    cv::Rect upright;
    cv::Point2f point;
  };
  // For 180 the rectangle goes to 640 − 10 − 100 = 530 and 480 − 20 − 50 = 410; for 270 it goes to
  // x = 20 and y = 530. Angles other than 90, 180 and 270 count as no rotation, and -90 is not
  // taken as 270. The fractions .5 and .25 are exact in binary, so the points can be compared for
  // equality.
  const Case cases[] = {
      {0, 640, 480, {10, 20, 100, 50}, {10.5f, 20.25f}},
      {90, 480, 640, {410, 10, 50, 100}, {459.75f, 10.5f}},
      {180, 640, 480, {530, 410, 100, 50}, {629.5f, 459.75f}},
      {270, 480, 640, {20, 530, 50, 100}, {20.25f, 629.5f}},
      {45, 640, 480, {10, 20, 100, 50}, {10.5f, 20.25f}},
      {-90, 640, 480, {10, 20, 100, 50}, {10.5f, 20.25f}},
  };
  std::vector<uint8_t> buf(640 * 480 * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const Frame f(buf.data(), 640, 480, NIMBO_FRAME_BGRA, c.rotation, 0);
    EXPECT_EQ(f.uprightWidth(), c.uprightWidth);
    EXPECT_EQ(f.uprightHeight(), c.uprightHeight);
    EXPECT_EQ(f.toUprightRect({10, 20, 100, 50}), c.upright);
    EXPECT_EQ(f.toUprightPoints({{10.5f, 20.25f}})[0], c.point);
    EXPECT_EQ(f.toSourcePoints({c.point})[0], cv::Point2f(10.5f, 20.25f));
  }
}

TEST(FrameCoordinates, RectsRoundTripForEveryRotation) {
  std::vector<uint8_t> buf(64 * 48 * 3);
  // A fixed seed makes every run draw the same sequence, so a failure can be repeated.
  std::mt19937 rng(20240611);
  // The range goes far beyond the 64 × 48 picture and includes empty rectangles: the mapping must
  // not clip anything, or the way back would not give the same rectangle.
  std::uniform_int_distribution<int> pos(-200, 800), len(0, 600);
  for (int rotation : {0, 90, 180, 270, 45}) {
    const Frame f(buf.data(), 64, 48, NIMBO_FRAME_BGR, rotation, 0);
    for (int i = 0; i < 500; ++i) {
      const cv::Rect r(pos(rng), pos(rng), len(rng), len(rng));
      const cv::Rect up = f.toUprightRect(r);
      ASSERT_EQ(f.toSourceRect(up), r) << "rotation " << rotation;
      // A rotation may only swap width and height, so the area stays the same.
      ASSERT_EQ(up.area(), r.area());
    }
  }
}

// ---------------------------------------------------------------------------
// Colour: fixtures written by make_colour_fixtures.py.

struct FixtureCase {
  std::string name;
  // One line of the index holds these values in this order. There are always three row distances,
  // whatever the plane count.
  int format = 0, planeCount = 0, rotation = 0, width = 0, height = 0;
  int32_t rows[3] = {0, 0, 0};
};

std::vector<uint8_t> readFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector and no error; callers notice it by the
  // size.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<FixtureCase> fixtureCases() {
  std::ifstream index(std::string(NIMBO_COLOUR_FIXTURES) + "/index.txt");
  std::vector<FixtureCase> cases;
  FixtureCase c;
  // Reading ends at the first line that does not fit, and a missing index simply gives no cases.
  // Names must not contain blanks, since >> splits on them.
  while (index >> c.name >> c.format >> c.planeCount >> c.rotation >> c.width >> c.height >>
         c.rows[0] >> c.rows[1] >> c.rows[2]) {
    cases.push_back(c);
  }
  return cases;
}

struct FrameDeleter {
  // The exported handle is the Frame pointer under another type. A frame made by
  // nimbo_frame_create has to go back through its matching delete function.
  void operator()(Frame* f) const { nimbo_frame_delete(reinterpret_cast<nimbo_frame>(f)); }
};
using FramePtr = std::unique_ptr<Frame, FrameDeleter>;

class ColourFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    cases_ = fixtureCases();
    // Without this check a missing index would leave the loops of the tests with nothing to do,
    // and they would pass. A fatal failure in SetUp keeps the test body from running.
    ASSERT_GE(cases_.size(), 13u) << "fixtures missing in " << NIMBO_COLOUR_FIXTURES;
  }

  static std::string path(const FixtureCase& c, const std::string& ext) {
    return std::string(NIMBO_COLOUR_FIXTURES) + "/" + c.name + "." + ext;
  }

  // The frame made through the exported function from the fixture's planes.
  static FramePtr load(const FixtureCase& c, std::vector<std::vector<uint8_t>>& planes) {
    // Zeroed, so the entries beyond planeCount are null.
    const uint8_t* pointers[3] = {};
    for (int i = 0; i < c.planeCount; ++i) {
      // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
      // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      planes.push_back(readFile(path(c, "p" + std::to_string(i))));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      // Pointers taken in earlier rounds stay valid when the outer vector grows, because moving
      // the inner vectors does not move their bytes.
      pointers[i] = planes.back().data();
    }
    nimbo_frame out = nullptr;
    const int32_t status = nimbo_frame_create(pointers, c.planeCount, c.width, c.height, c.rows,
                                              c.format, c.rotation, &out);
    // A function that returns a value cannot use the fatal ASSERT macros, so the callers test the
    // returned pointer themselves.
    EXPECT_EQ(status, NIMBO_OK);
    return FramePtr(reinterpret_cast<Frame*>(out));
  }

  static cv::Mat expected(const FixtureCase& c, const std::string& ext, const Frame& f,
                          std::vector<uint8_t>& bytes) {
    // The returned matrix only wraps these bytes, so the caller owns the buffer and must keep it
    // alive as long as the matrix is used.
    bytes = readFile(path(c, ext));
    // The fixture is raw three-channel data of the upright picture without a header, so its size
    // follows from the frame's upright dimensions.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(f.uprightWidth()) * f.uprightHeight() * 3);
    return cv::Mat(f.uprightHeight(), f.uprightWidth(), CV_8UC3, bytes.data());
  }

  std::vector<FixtureCase> cases_;
};

// Pixels of a 3-channel image that differ from the given colour.
int pixelsOtherThan(const cv::Mat& image, const cv::Vec3b& colour) {
  int count = 0;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c) count += image.at<cv::Vec3b>(r, c) != colour;
  return count;
}

int maxChannelDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double maxValue = 0;
  // minMaxLoc accepts a single channel when no mask is given, so the three channels are laid out
  // side by side first. The result is the worst difference in any channel of any pixel.
  cv::minMaxLoc(diff.reshape(1), nullptr, &maxValue);
  return static_cast<int>(maxValue);
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  // Size and type come first because cv::norm throws when they differ.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST_F(ColourFixtures, ToRgbAtFullSizeMatchesFormulasAndOpenCv) {
  for (const FixtureCase& c : cases_) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> planes;
    const FramePtr f = load(c, planes);
    ASSERT_TRUE(f);
    // Two buffers, because both reference matrices are in use at the same time.
    std::vector<uint8_t> formulaBytes, cvBytes;
    const cv::Mat formula = expected(c, "formula", *f, formulaBytes);
    const cv::Mat reference = expected(c, "cv", *f, cvBytes);
    const cv::Mat rgb = f->toRgb({f->uprightWidth(), f->uprightHeight()});
    ASSERT_EQ(rgb.type(), CV_8UC3);
    // Fatal, since the difference taken below needs images of equal size.
    ASSERT_EQ(rgb.size(), formula.size());
    // The formula reference may differ by up to 2 levels through rounding, whereas the "cv"
    // reference has to match byte for byte.
    EXPECT_LE(maxChannelDifference(rgb, formula), 2);
    EXPECT_TRUE(sameBytes(rgb, reference));
  }
}

TEST_F(ColourFixtures, CropsMatchTheSameRegionOfTheReference) {
  for (const FixtureCase& c : cases_) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> planes;
    const FramePtr f = load(c, planes);
    ASSERT_TRUE(f);
    std::vector<uint8_t> cvBytes;
    const cv::Mat reference = expected(c, "cv", *f, cvBytes);
    // Even corners and sizes keep whole chroma pairs, so the crop is exact.
    const cv::Rect whole(0, 0, f->uprightWidth(), f->uprightHeight());
    // Regions are given in upright coordinates, so for rotated fixtures too the same rectangle can
    // be cut from the reference. Every fixture must measure at least 26 × 18 for it to fit.
    const cv::Rect inner(6, 4, 20, 14);
    EXPECT_TRUE(sameBytes(f->crop(whole), reference));
    EXPECT_TRUE(sameBytes(f->crop(inner), reference(inner)));
  }
}

TEST(FrameColour, SixRowI420BuffersKeepVDirectlyAfterU) {
  // U and V are far apart, so a sample taken from the wrong plane changes the colour visibly.
  const Yuv yuv(64, 48, 120, 70, 190);
  const Frame f(yuv.i420.data(), 64, 48, NIMBO_FRAME_I420, 0, 0);
  const cv::Mat whole = f.toRgb({64, 48});
  // The colour is taken from the picture itself: what matters is that every pixel of the whole,
  // the crop and the reduced picture agrees with it.
  const cv::Vec3b colour = whole.at<cv::Vec3b>(0, 0);
  EXPECT_EQ(pixelsOtherThan(whole, colour), 0);

  // With 6 rows the chroma planes have 3 rows each. For 20 × 6, Y takes 120 bytes and U 10 × 3 =
  // 30, which is one and a half rows of 20, so V has to begin in the middle of a row at byte 150.
  // Starting V on a fresh row would shift its samples.
  const cv::Mat crop = f.crop({4, 10, 20, 6});
  ASSERT_EQ(crop.size(), cv::Size(20, 6));
  EXPECT_EQ(pixelsOtherThan(crop, colour), 0);

  // The same half row through resizing: U takes 8 × 3 = 24 bytes, one and a half rows of 16.
  const cv::Mat small = f.toRgb({16, 6});
  ASSERT_EQ(small.size(), cv::Size(16, 6));
  EXPECT_EQ(pixelsOtherThan(small, colour), 0);

  // Rotated: the source-orientation height is the requested width.
  const Frame turned(yuv.i420.data(), 64, 48, NIMBO_FRAME_I420, 90, 0);
  const cv::Mat tall = turned.toRgb({6, 16});
  ASSERT_EQ(tall.size(), cv::Size(6, 16));
  EXPECT_EQ(pixelsOtherThan(tall, colour), 0);
}

TEST(FrameColour, ToRgbGivesTheRequestedUprightSize) {
  const Yuv yuv(64, 48, 120, 70, 190);
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const Frame nv12(yuv.i420.data(), 64, 48, NIMBO_FRAME_NV12, rotation, 0);
    // The size asked for is the upright one; at 90 and 270 the picture has to be brought to 20 ×
    // 32 before it is turned. Only the size is checked, as the U and V blocks do not form one NV12
    // colour.
    EXPECT_EQ(nv12.toRgb({32, 20}).size(), cv::Size(32, 20));
    std::vector<uint8_t> rgba(64 * 48 * 4, 9);
    const Frame packed(rgba.data(), 64, 48, NIMBO_FRAME_RGBA, rotation, 0);
    // Odd sizes are fine for packed formats, which have no shared chroma samples.
    const cv::Mat out = packed.toRgb({31, 17});
    EXPECT_EQ(out.size(), cv::Size(31, 17));
    EXPECT_EQ(out.type(), CV_8UC3);
  }
}

TEST(FrameColour, OddYuvTargetFailsWithAnImageLibraryError) {
  const Yuv yuv(64, 48, 120, 70, 190);
  const Frame f(yuv.i420.data(), 64, 48, NIMBO_FRAME_NV21, 0, 0);
  // One case for an odd width, one for an odd height. The target only has to be even: the rule
  // that rows be divisible by 4 applies to the source picture, and a height of 6 is accepted
  // above.
  EXPECT_THROW(f.toRgb({33, 20}), cv::Exception);
  EXPECT_THROW(f.toRgb({32, 21}), cv::Exception);
}

// ---------------------------------------------------------------------------
// Crops and grey pictures.

TEST(FrameCrop, RegionLeavingThePictureIsBlackThere) {
  std::vector<uint8_t> rgb(64 * 48 * 3, 77);
  const Frame f(rgb.data(), 64, 48, NIMBO_FRAME_RGB, 0, 0);
  // The output keeps the size asked for instead of shrinking to the overlap, so the picture's
  // pixel (0, 0) lands at (10, 10).
  const cv::Mat out = f.crop({-10, -10, 20, 20});
  ASSERT_EQ(out.size(), cv::Size(20, 20));
  // reshape(1) is needed because countNonZero takes a single channel only.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 10, 10)).reshape(1)), 0);
  EXPECT_EQ(pixelsOtherThan(out(cv::Rect(10, 10, 10, 10)), cv::Vec3b(77, 77, 77)), 0);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(10, 0, 10, 10)).reshape(1)), 0);
}

TEST(FrameCrop, Nv12CropRoundsItsSizeDownToEven) {
  const Yuv yuv(64, 48, 120, 128, 128);
  const Frame f(yuv.i420.data(), 64, 48, NIMBO_FRAME_NV12, 0, 0);
  // Width 7 becomes 6 and height 9 becomes 8. Callers must use the size of the returned image, not
  // that of their rectangle.
  const cv::Mat out = f.crop({5, 5, 7, 9});
  EXPECT_EQ(out.cols, 6);
  EXPECT_EQ(out.rows, 8);
  EXPECT_EQ(out.type(), CV_8UC3);
}

TEST(FrameCrop, RegionMissingThePictureIsEmpty) {
  const Yuv yuv(64, 48, 120, 128, 128);
  std::vector<uint8_t> rgba(64 * 48 * 4, 5);
  const Frame frames[] = {
      Frame(yuv.i420.data(), 64, 48, NIMBO_FRAME_NV12, 0, 0),
      Frame(yuv.i420.data(), 64, 48, NIMBO_FRAME_I420, 90, 0),
      Frame(rgba.data(), 64, 48, NIMBO_FRAME_RGBA, 180, 0),
  };
  // In turn: far outside; ending exactly at x = 0, which touches the edge but shares no pixel;
  // zero width; one pixel wide; negative height. All of them must give an empty image and not an
  // exception.
  const cv::Rect misses[] = {{100, 100, 10, 10}, {-30, 0, 30, 10}, {0, 0, 0, 10},
                             {4, 4, 1, 10},     {4, 4, 10, -3}};
  for (const Frame& f : frames) {
    for (const cv::Rect& r : misses) {
      SCOPED_TRACE(::testing::Message() << f.format << " " << r);
      // A one-pixel-wide region is empty for 4:2:0 only, after even rounding.
      if (r.width == 1 && f.format == NIMBO_FRAME_RGBA) continue;
      EXPECT_TRUE(f.crop(r).empty());
    }
  }
}

TEST(FrameCrop, YuvRegionPartlyOutsideIsBlackOutside) {
  // With U and V both 128 the chroma bytes are the same in all three layouts, so one buffer serves
  // every format.
  const Yuv yuv(64, 48, 235, 128, 128);  // white
  for (int format : {NIMBO_FRAME_NV12, NIMBO_FRAME_NV21, NIMBO_FRAME_I420}) {
    SCOPED_TRACE(format);
    const Frame f(yuv.i420.data(), 64, 48, format, 0, 0);
    // The region spans x from 56 to 72 and y from 40 to 56 while the picture ends at 64 and 48,
    // which leaves one 8 × 8 quarter inside.
    const cv::Mat out = f.crop({56, 40, 16, 16});
    ASSERT_EQ(out.size(), cv::Size(16, 16));
    EXPECT_EQ(pixelsOtherThan(out(cv::Rect(0, 0, 8, 8)), cv::Vec3b(255, 255, 255)), 0);
    // Outside the picture the crop is black, as for the packed formats.
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(8, 0, 8, 16)).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 8, 16, 8)).reshape(1)), 0);
  }
}

TEST(FrameResized, GreyPictureInSourceOrientation) {
  std::vector<uint8_t> rgba(320 * 240 * 4, 100);
  const Frame packed(rgba.data(), 320, 240, NIMBO_FRAME_RGBA, 90, 0);
  // The size is taken in source orientation and the rotation of 90 is ignored, unlike in toRgb().
  // The frame skipper's thumbnail depends on this.
  const cv::Mat grey = packed.resized({160, 90});
  EXPECT_EQ(grey.size(), cv::Size(160, 90));
  EXPECT_EQ(grey.type(), CV_8UC1);
  EXPECT_EQ(grey.at<uint8_t>(45, 80), 100);

  const Yuv yuv(320, 240, 60, 128, 128);
  const Frame nv12(yuv.i420.data(), 320, 240, NIMBO_FRAME_NV12, 90, 0);
  const cv::Mat same = nv12.resized({320, 240});
  // At the frame's own size the Y plane is handed out without copying, so writing to the result
  // would change the frame.
  EXPECT_EQ(same.data, nv12.yPlane.data);
  EXPECT_EQ(same.size(), cv::Size(320, 240));
  const cv::Mat half = nv12.resized({160, 120});
  EXPECT_EQ(half.size(), cv::Size(160, 120));
  // For the 4:2:0 formats grey is the Y value itself, here 60, with no colour conversion.
  EXPECT_EQ(half.at<uint8_t>(60, 80), 60);
}

TEST(FrameResized, GreyCodesFollowTheChannelOrder) {
  // Pure red in each packed layout gives the same grey value.
  const uint8_t red[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 0}, {0, 0, 255, 0}};
  const int bytesPerPixel[4] = {4, 4, 3, 3};
  int first = -1;
  for (int format = 0; format < 4; ++format) {
    std::vector<uint8_t> buf;
    for (int i = 0; i < 8 * 4; ++i) buf.insert(buf.end(), red[format], red[format] + bytesPerPixel[format]);
    const Frame f(buf.data(), 8, 4, format, 0, 0);
    // Asking for the frame's own size leaves out any resizing, so the value comes from the grey
    // conversion alone.
    const int grey = f.resized({8, 4}).at<uint8_t>(0, 0);
    // The first format sets the value the other three must match; -1 marks it as not set yet,
    // since a grey value cannot be negative.
    if (first < 0) first = grey;
    EXPECT_EQ(grey, first) << format;
  }
  // 76.245 rounds to 76. With red and blue exchanged the weight would be 0.114 and the result 29,
  // so this also fails if all four formats were wrong in the same way.
  EXPECT_EQ(first, 76);  // 0.299 × 255
}

}  // namespace
