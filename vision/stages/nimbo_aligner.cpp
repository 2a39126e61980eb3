/*
 * Warps each face so that five of its points land close to fixed template positions. alignFace
 * moves the points into crop coordinates and reduces them to five, estimateFaceAlignment fits and
 * checks the transform, and estimateSimilarity does the least-squares fit of rotation, uniform
 * scale and shift. Measured and template points are paired by index, so both lists must keep the
 * same order. A fit that cannot be computed travels as NaN until the error check rejects it.
 */
#include "nimbo_aligner.h"

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "nimbo_image_utils.h"

namespace nimbo::face {

// Target positions in pixels of the aligned output: the two eyes, the nose tip, then the two mouth
// corners.
const std::array<cv::Point2d, 5> FivePointFaceTemplate = {{
    {38.2946, 51.6963},
    {73.5318, 51.5014},
    {56.0252, 71.7366},
    {41.5493, 92.3655},
    {70.7299, 92.2041},
}};

namespace {

// Indices into face.points. The highest is 90, so kMinPoints must be at least 91 for the lookups
// in alignFace to stay in range.
constexpr int kNoseTip = 46;
constexpr int kLeftEyeA = 72, kLeftEyeB = 73;
constexpr int kRightEyeA = 75, kRightEyeB = 76;
constexpr int kMouthLeft = 84, kMouthRight = 90;

double det2(const cv::Matx22d& a) { return a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0); }

cv::Point2f centre(const cv::Point2f& a, const cv::Point2f& b) {
  return cv::Point2f((a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f);
}

}  // namespace

Aligner::Aligner() : InternalStage("Aligner") {}

Aligner::~Aligner() = default;

void Aligner::afterRun(const Frame& frame, FrameResult& result) { notifyAll(name(), frame, result); }

void Aligner::alignFace(const Frame& frame, Face& face) {
  if (face.points.size() < kMinPoints) return;
  const cv::Rect region = frame.toUprightRect(expandFaceRect(face.rect, 0.2f, 0.2f, 1.2f));
  cv::Mat crop = frame.crop(region);
  if (crop.empty()) return;

  std::vector<cv::Point2f> points = frame.toUprightPoints(face.points);
  const float ox = static_cast<float>(region.x), oy = static_cast<float>(region.y);
  // The transform is applied to the crop, so points must count from its corner: with the region at
  // (100, 50), point (130, 90) becomes (30, 40).
  for (cv::Point2f& p : points) {
    p.x -= ox;
    p.y -= oy;
  }
  const std::array<cv::Point2f, 5> measured = {
      centre(points[kLeftEyeA], points[kLeftEyeB]),
      centre(points[kRightEyeA], points[kRightEyeB]),
      points[kNoseTip],
      points[kMouthLeft],
      points[kMouthRight],
  };
  const FaceAlignment alignment = estimateFaceAlignment(measured);
  if (!alignment.success) {
    // The fallback keeps the crop at its own size, so readers of alignedCrop cannot count on
    // kOutputSize.
    face.alignedCrop = crop;
    return;
  }
  cv::Mat aligned;
  // The matrix maps crop to output, and warpAffine inverts it itself. Output pixels that fall
  // outside the crop become black.
  cv::warpAffine(crop, aligned, cv::Mat(alignment.m), cv::Size(kOutputSize, kOutputSize),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
  face.alignedCrop = aligned;
}

FaceAlignment estimateFaceAlignment(const std::array<cv::Point2f, 5>& measured) {
  FaceAlignment out;
  std::array<cv::Point2d, 5> source;
  for (size_t i = 0; i < source.size(); ++i) source[i] = cv::Point2d(measured[i].x, measured[i].y);
  // Non-finite points would only carry NaN through the decomposition.
  for (const cv::Point2d& p : source) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      out.m = cv::Matx23d::all(std::numeric_limits<double>::quiet_NaN());
      return out;
    }
  }
  const cv::Matx33d t = estimateSimilarity(source, FivePointFaceTemplate);
  out.m = cv::Matx23d(t(0, 0), t(0, 1), t(0, 2), t(1, 0), t(1, 1), t(1, 2));
  double error = 0.0;
  for (size_t i = 0; i < source.size(); ++i) {
    const double x = out.m(0, 0) * source[i].x + out.m(0, 1) * source[i].y + out.m(0, 2);
    const double y = out.m(1, 0) * source[i].x + out.m(1, 1) * source[i].y + out.m(1, 2);
    error += std::hypot(x - FivePointFaceTemplate[i].x, y - FivePointFaceTemplate[i].y);
  }
  // A NaN error compares false, so a failed fit is not a success. The limit is so high that it
  // catches NaN and overflow, not a poor fit.
  out.success = error < static_cast<double>(std::numeric_limits<float>::max());
  return out;
}

cv::Matx33d estimateSimilarity(const std::array<cv::Point2d, 5>& source,
                               const std::array<cv::Point2d, 5>& destination) {
  constexpr double n = 5.0;
  cv::Point2d muS(0, 0), muD(0, 0);
  for (size_t i = 0; i < 5; ++i) {
    muS += source[i];
    muD += destination[i];
  }
  muS /= n;
  muD /= n;

  // Covariance between centred destination and source points; its decomposition gives the
  // rotation. It and the variances are divided by the same n, so the scale does not depend on that
  // factor.
  cv::Matx22d a = cv::Matx22d::zeros();
  double varX = 0.0, varY = 0.0;
  for (size_t i = 0; i < 5; ++i) {
    const cv::Point2d s = source[i] - muS;
    const cv::Point2d d = destination[i] - muD;
    a(0, 0) += d.x * s.x;
    a(0, 1) += d.x * s.y;
    a(1, 0) += d.y * s.x;
    a(1, 1) += d.y * s.y;
    varX += s.x * s.x;
    varY += s.y * s.y;
  }
  a *= 1.0 / n;
  varX /= n;
  varY /= n;

  cv::Vec2d d(1.0, 1.0);
  // A negative determinant means the best orthogonal fit would mirror the face. Flipping the
  // second axis, which has the smaller singular value, gives the best pure rotation.
  if (det2(a) < 0) d[1] = -1.0;
  cv::Matx33d t = cv::Matx33d::eye();

  // OpenCV's SVD ends on any input: it is a bounded Jacobi sweep.
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(a), w, u, vt, cv::SVD::FULL_UV);
  const cv::Vec2d sigma(w.at<double>(0), w.at<double>(1));
  const cv::Matx22d U(u.ptr<double>());
  const cv::Matx22d Vt(vt.ptr<double>());

  const double tolerance = 2.0 * std::ldexp(1.0, -52) * std::max(sigma[0], sigma[1]);
  const int rank = (sigma[0] > tolerance ? 1 : 0) + (sigma[1] > tolerance ? 1 : 0);
  // Happens, for example, when all five source points coincide; the variances are then 0 as well,
  // and the scale would be 0 / 0.
  if (rank == 0) return t * std::numeric_limits<double>::quiet_NaN();

  cv::Matx22d r;
  if (rank == 1) {
    // With points on one line the determinant of a is about zero and its sign tells nothing, so U
    // and Vt decide. If their determinants are 1 and -1, the -1 in the middle brings the product
    // back to 1, a rotation.
    if (det2(U) * det2(Vt) > 0) {
      r = U * Vt;
    } else {
      r = U * cv::Matx22d(d[0], 0, 0, -1.0) * Vt;
    }
  } else {
    r = U * cv::Matx22d(d[0], 0, 0, d[1]) * Vt;
  }
  // If the destination is the source enlarged twice, the signed singular values sum to twice the
  // source variance and c is 2.
  const double c = (sigma[0] * d[0] + sigma[1] * d[1]) / (varX + varY);
  // Chosen so that the source mean lands exactly on the destination mean. The bottom row of t
  // stays 0, 0, 1.
  const cv::Vec2d shift = cv::Vec2d(muD.x, muD.y) - c * (r * cv::Vec2d(muS.x, muS.y));
  t(0, 0) = c * r(0, 0);
  t(0, 1) = c * r(0, 1);
  t(1, 0) = c * r(1, 0);
  t(1, 1) = c * r(1, 1);
  t(0, 2) = shift[0];
  t(1, 2) = shift[1];
  return t;
}

bool Aligner::run(const Frame& frame, FrameResult& result) {
  // Faces are updated in place, and one that cannot be aligned does not stop the others or change
  // the return value.
  for (Face& face : result.faces) alignFace(frame, face);
  return true;
}

bool Aligner::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::face
