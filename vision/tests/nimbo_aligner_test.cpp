// The face aligner: the similarity estimate against scikit-image, its rank
// rules, and the stage's crops for good, degenerate and unusable points.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "nimbo_aligner.h"
#include "nimbo_image_utils.h"
#include "nimbo_seer.h"

namespace {

using nimbo::Face;
using nimbo::Frame;
using nimbo::FrameResult;
using nimbo::face::Aligner;
using nimbo::face::estimateFaceAlignment;
using nimbo::face::estimateSimilarity;
using nimbo::face::FivePointFaceTemplate;

using Points = std::array<cv::Point2d, 5>;

// Builds a picture in which each channel follows the position differently, so a shifted crop or
// swapped channels change the bytes. Values wrap at 256: column 36 gives 253 in the first channel
// and column 37 gives 4.
Frame patternFrame(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 7 + 1);
      p[1] = static_cast<uint8_t>(y * 3 + 1);
      p[2] = static_cast<uint8_t>(x + y + 1);
    }
  }
  return Frame(pixels.data(), width, height, NIMBO_FRAME_RGB, 0, 0);
}

std::array<cv::Point2f, 5> asFloat(const Points& p) {
  std::array<cv::Point2f, 5> out;
  for (size_t i = 0; i < 5; ++i) out[i] = cv::Point2f(static_cast<float>(p[i].x), static_cast<float>(p[i].y));
  return out;
}

// Sums the plain distances, not their squares, between the mapped points and the template, so a
// perfect fit gives 0.
double residual(const cv::Matx23d& m, const std::array<cv::Point2f, 5>& src) {
  double e = 0;
  for (size_t i = 0; i < 5; ++i) {
    const double x = m(0, 0) * src[i].x + m(0, 1) * src[i].y + m(0, 2);
    const double y = m(1, 0) * src[i].x + m(1, 1) * src[i].y + m(1, 2);
    e += std::hypot(x - FivePointFaceTemplate[i].x, y - FivePointFaceTemplate[i].y);
  }
  return e;
}

// Each row of the case file holds 19 numbers: five x y pairs, then the nine elements of the
// expected matrix, row by row.
TEST(Similarity, AgreesWithScikitImage) {
  std::ifstream in(NIMBO_SIMILARITY_CASES);
  ASSERT_TRUE(in) << NIMBO_SIMILARITY_CASES;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Points src;
    for (cv::Point2d& p : src) row >> p.x >> p.y;
    cv::Matx33d expected;
    for (int i = 0; i < 9; ++i) row >> expected.val[i];
    // A row with too few or unreadable numbers leaves the stream failed and ends the test here.
    ASSERT_TRUE(row) << line;
    const cv::Matx33d t = estimateSimilarity(src, FivePointFaceTemplate);
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(t.val[i], expected.val[i], 1e-9) << "case " << cases << " element " << i;
    }
    ++cases;
  }
  // Without this count an empty or shortened file would pass, as the loop would simply compare
  // less.
  EXPECT_EQ(cases, 40);
}

// The transform maps the source onto the template, so a source enlarged 2 times must come back
// with a scale of 0.5 and no shift.
TEST(Similarity, TemplateAndScaledTemplate) {
  struct Case {
    double scale;
    cv::Matx23d m;
  };
  const Case cases[] = {
      {1.0, cv::Matx23d(1, 0, 0, 0, 1, 0)},
      {2.0, cv::Matx23d(0.5, 0, 0, 0, 0.5, 0)},
  };
  for (const Case& c : cases) {
    Points src = FivePointFaceTemplate;
    for (cv::Point2d& p : src) p *= c.scale;
    const auto a = estimateFaceAlignment(asFloat(src));
    ASSERT_TRUE(a.success);
    // The tolerance is wider than in the scikit-image test because asFloat narrows the points to
    // float first.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.m.val[i], c.m.val[i], 1e-5) << c.scale << " " << i;
  }
}

// A reflection would map the mirrored points onto the template exactly, with a negative
// determinant. Asking for a positive determinant and a residual above 1 shows that the estimate
// stays a rotation and accepts the poorer fit.
TEST(Similarity, MirroredSetGivesAProperRotation) {
  Points src = FivePointFaceTemplate;
  for (cv::Point2d& p : src) p.x = 112.0 - p.x;
  const auto f = asFloat(src);
  const auto a = estimateFaceAlignment(f);
  ASSERT_TRUE(a.success);
  const double det = a.m(0, 0) * a.m(1, 1) - a.m(0, 1) * a.m(1, 0);
  EXPECT_GT(det, 0.0);
  EXPECT_GT(residual(a.m, f), 1.0);
}

// Five equal points have no spread, so no scale can be derived and all nine elements are expected
// to be NaN.
TEST(Similarity, DegenerateAndNonFiniteSetsFail) {
  Points same;
  same.fill(cv::Point2d(40, 50));
  const cv::Matx33d t = estimateSimilarity(same, FivePointFaceTemplate);
  for (double v : t.val) EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(estimateFaceAlignment(asFloat(same)).success);

  // Collinear points have rank 1 and still give a finite transform.
  Points line;
  for (size_t i = 0; i < 5; ++i) line[i] = cv::Point2d(10.0 * i, 5.0 * i);
  EXPECT_TRUE(estimateFaceAlignment(asFloat(line)).success);

  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto f = asFloat(FivePointFaceTemplate);
    // One bad coordinate among the ten must be enough to reject the set.
    f[3].y = bad;
    EXPECT_FALSE(estimateFaceAlignment(f).success);
  }
}

// A face whose five measured points, within its crop, are the given ones.
struct AlignFixture {
  Frame frame = patternFrame(320, 240);
  Face face;
  cv::Rect region;
  cv::Mat crop;

  explicit AlignFixture(const cv::Rect& rect, size_t pointCount = 106) {
    face.rect = rect;
    // Uses the frame, which is ready here because members are initialised before the constructor
    // body runs.
    region = frame.toUprightRect(nimbo::expandFaceRect(rect, 0.2f, 0.2f, 1.2f));
    crop = frame.crop(region);
    face.points.assign(pointCount, cv::Point2f(0, 0));
  }
  // Needs at least 91 points, since index 90 is written. Points are given relative to the crop and
  // stored in frame coordinates: with a region at (80, 40), (30, 50) becomes (110, 90). Both
  // indices of a pair get the same point, so their mean is that point too.
  void setMeasured(const Points& p) {
    const cv::Point2f o(static_cast<float>(region.x), static_cast<float>(region.y));
    const auto at = [&](size_t i) { return cv::Point2f(static_cast<float>(p[i].x), static_cast<float>(p[i].y)) + o; };
    for (int i : {72, 73}) face.points[i] = at(0);
    for (int i : {75, 76}) face.points[i] = at(1);
    face.points[46] = at(2);
    face.points[84] = at(3);
    face.points[90] = at(4);
  }
};

// Size and type are compared first because cv::norm throws when they differ.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Points already on the template need no warp, so the result must equal the crop's top-left 112 ×
// 112 pixels, byte for byte.
TEST(AlignerStage, TemplatePointsGiveTheTopLeftOfTheCrop) {
  for (const cv::Rect& rect : {cv::Rect(100, 60, 110, 120), cv::Rect(10, 10, 40, 40)}) {
    AlignFixture fx(rect);
    fx.setMeasured(FivePointFaceTemplate);
    Aligner::alignFace(fx.frame, fx.face);
    ASSERT_EQ(fx.face.alignedCrop.size(), cv::Size(112, 112));
    ASSERT_EQ(fx.face.alignedCrop.type(), CV_8UC3);
    cv::Mat expected = cv::Mat::zeros(112, 112, CV_8UC3);
    // A crop smaller than 112 on a side is copied only as far as it reaches; the rest of the
    // expected picture stays black.
    const cv::Rect part(0, 0, std::min(112, fx.crop.cols), std::min(112, fx.crop.rows));
    fx.crop(part).copyTo(expected(part));
    EXPECT_TRUE(sameImage(fx.face.alignedCrop, expected)) << rect;
  }
}

TEST(AlignerStage, RotatedFramesAlignInUprightCoordinates) {
  std::vector<uint8_t> pixels(240 * 320 * 3);
  // A row has 720 bytes and 720 × 7 leaves 20 modulo 251, so neighbouring rows differ and a wrong
  // rotation shows.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  const Frame frame(pixels.data(), 240, 320, NIMBO_FRAME_RGB, 90, 0);
  Face face;
  face.rect = cv::Rect(60, 100, 110, 120);  // source coordinates
  const cv::Rect region = frame.toUprightRect(nimbo::expandFaceRect(face.rect, 0.2f, 0.2f, 1.2f));
  std::vector<cv::Point2f> upright(106, cv::Point2f(0, 0));
  const auto at = [&](size_t row) {
    return cv::Point2f(static_cast<float>(FivePointFaceTemplate[row].x + region.x),
                       static_cast<float>(FivePointFaceTemplate[row].y + region.y));
  };
  upright[72] = upright[73] = at(0);
  upright[75] = upright[76] = at(1);
  upright[46] = at(2);
  upright[84] = at(3);
  upright[90] = at(4);
  // The points are laid out in the upright picture, then turned back, because a face carries
  // source coordinates.
  face.points = frame.toSourcePoints(upright);
  Aligner::alignFace(frame, face);
  const cv::Mat crop = frame.crop(region);
  ASSERT_EQ(face.alignedCrop.size(), cv::Size(112, 112));
  cv::Mat expected = cv::Mat::zeros(112, 112, CV_8UC3);
  const cv::Rect part(0, 0, std::min(112, crop.cols), std::min(112, crop.rows));
  crop(part).copyTo(expected(part));
  // Allows one grey level, as the points pass through a float conversion to source coordinates and
  // back.
  EXPECT_LE(cv::norm(face.alignedCrop, expected, cv::NORM_INF), 1.0);
}

// For equal points and for a NaN coordinate the stage must fall back to the crop at its own size,
// not 112 × 112.
TEST(AlignerStage, FailedEstimatesStoreTheUnwarpedCrop) {
  Points same;
  same.fill(cv::Point2d(30, 30));
  Points nanPoints = FivePointFaceTemplate;
  nanPoints[2].x = std::numeric_limits<double>::quiet_NaN();
  for (const Points& p : {same, nanPoints}) {
    AlignFixture fx(cv::Rect(100, 60, 110, 120));
    fx.setMeasured(p);
    Aligner::alignFace(fx.frame, fx.face);
    EXPECT_TRUE(sameImage(fx.face.alignedCrop, fx.crop));
  }
}

TEST(AlignerStage, FacesWithoutUsablePointsOrRegionAreLeftAlone) {
  struct Case {
    const char* what;
    cv::Rect rect;
    size_t points;
  };
  // The 90-point case sits right at the limit: its last index is 89, while the fifth template
  // point needs index 90. The third case has enough points but a box beyond the 320 × 240 picture.
  const Case cases[] = {
      {"no points", cv::Rect(100, 60, 110, 120), 0},
      {"90 points", cv::Rect(100, 60, 110, 120), 90},
      {"outside the picture", cv::Rect(1000, 1000, 50, 50), 106},
  };
  for (const Case& c : cases) {
    AlignFixture fx(c.rect, c.points);
    if (c.points >= 91) fx.setMeasured(FivePointFaceTemplate);
    Aligner::alignFace(fx.frame, fx.face);
    EXPECT_TRUE(fx.face.alignedCrop.empty()) << c.what;
  }
}

TEST(AlignerStage, RunAlignsEveryFaceAndReturnsTrue) {
  AlignFixture withPoints(cv::Rect(100, 60, 110, 120));
  withPoints.setMeasured(FivePointFaceTemplate);
  FrameResult result;
  result.faces = {withPoints.face, Face{}};
  // This face has a box but no points, so it must stay without a crop and must not turn the return
  // value false.
  result.faces[1].rect = cv::Rect(20, 20, 60, 60);
  Aligner aligner;
  aligner.init({}, nullptr);
  EXPECT_TRUE(aligner.process(withPoints.frame, result));
  EXPECT_EQ(result.faces[0].alignedCrop.size(), cv::Size(112, 112));
  EXPECT_TRUE(result.faces[1].alignedCrop.empty());

  FrameResult empty;
  EXPECT_TRUE(aligner.process(withPoints.frame, empty));
}

}  // namespace
