#include "nimbo_result_converter.h"

#include <utility>

#include "compat/sync/kestov_thread_annotations.h"

namespace nimbo {

namespace {

// Guards the process-wide converter from take through fill and the copy of
// the record into the caller's memory. The converter's fields carry no
// annotation: other converters (the tests') are used without it.
kestov::Mutex g_converterMutex;

template <typename T>
const T* dataOrNull(const std::vector<T>& list) {
  return list.empty() ? nullptr : list.data();
}

int32_t countOf(size_t size) { return static_cast<int32_t>(size); }

std::vector<nimbo_point> copyPoints(const std::vector<cv::Point2f>& points) {
  std::vector<nimbo_point> out;
  out.reserve(points.size());
  for (const cv::Point2f& p : points) out.push_back(nimbo_point{p.x, p.y});
  return out;
}

nimbo_segment exportSegment(const Segment& segment) {
  nimbo_segment out{};
  out.width = segment.width;
  out.height = segment.height;
  out.x = segment.x;
  out.y = segment.y;
  out.data = dataOrNull(segment.data);
  out.size = countOf(segment.data.size());
  return out;
}

}  // namespace

nimbo_seer_result ResultConverter::fill() {
  // Everything is built aside and committed at the end, so exhausted memory
  // leaves no partially valid arrays behind.
  std::vector<FaceScratch> scratch;
  std::vector<nimbo_face> faces;
  std::vector<nimbo_measurement> measurements;
  std::vector<nimbo_property> properties;

  // Reserved up front: the faces point into the scratch records, which must
  // not move while the records are filled.
  scratch.reserve(held_.faces.size());
  for (const Face& face : held_.faces) {
    FaceScratch& s = scratch.emplace_back();
    s.points = copyPoints(face.points);
    s.secondaryPoints = copyPoints(face.secondaryPoints);
    s.tertiaryPoints = copyPoints(face.tertiaryPoints);
  }

  faces.reserve(held_.faces.size());
  for (size_t i = 0; i < held_.faces.size(); ++i) {
    const Face& face = held_.faces[i];
    FaceScratch& s = scratch[i];
    nimbo_face& f = faces.emplace_back();
    f = nimbo_face{};
    f.x = face.rect.x;
    f.y = face.rect.y;
    f.width = face.rect.width;
    f.height = face.rect.height;
    f.tracker_id = face.trackerId;
    f.points = dataOrNull(s.points);
    f.point_count = countOf(s.points.size());
    f.point_scores = dataOrNull(face.pointScores);
    f.point_score_count = countOf(face.pointScores.size());
    f.secondary_points = dataOrNull(s.secondaryPoints);
    f.secondary_point_count = countOf(s.secondaryPoints.size());
    f.secondary_scores = dataOrNull(face.secondaryScores);
    f.secondary_score_count = countOf(face.secondaryScores.size());
    f.tertiary_points = dataOrNull(s.tertiaryPoints);
    f.tertiary_point_count = countOf(s.tertiaryPoints.size());
    const EyeMouthState& em = face.eyeMouthState;
    f.eye_distance = em.eyeDistance;
    f.mouth_open = em.mouthOpen ? 1 : 0;
    f.eye1_open = em.eye1Open ? 1 : 0;
    f.eye2_open = em.eye2Open ? 1 : 0;
    f.eye1_blink = em.eye1Blink ? 1 : 0;
    f.eye2_blink = em.eye2Blink ? 1 : 0;
    f.mouth_ratio = em.mouthRatio;
    f.eye1_ratio = em.eye1Ratio;
    f.eye2_ratio = em.eye2Ratio;
    f.pose[0] = face.pose[0];
    f.pose[1] = face.pose[1];
    f.pose[2] = face.pose[2];
    f.reserved1 = 0;
    f.spoof_flag = face.spoofFlag ? 1 : 0;
    f.spoof_score = face.spoofScore;
    f.reserved2 = nullptr;
    f.reserved3 = 0;
    f.lip_segment = exportSegment(face.lipSegment);
    if (face.mesh) {
      const FaceMesh& mesh = *face.mesh;
      nimbo_face_mesh& m = s.mesh;
      m.x = mesh.rect.x;
      m.y = mesh.rect.y;
      m.width = mesh.rect.width;
      m.height = mesh.rect.height;
      m.camera_params = dataOrNull(mesh.cameraParams);
      m.camera_param_count = countOf(mesh.cameraParams.size());
      m.vertices = dataOrNull(mesh.vertices);
      m.vertex_count = countOf(mesh.vertices.size());
      m.normals = dataOrNull(mesh.normals);
      m.normal_count = countOf(mesh.normals.size());
      m.indices = dataOrNull(mesh.indices);
      m.index_count = countOf(mesh.indices.size());
      f.mesh = &s.mesh;
    }
  }

  measurements.reserve(held_.measurements.size());
  for (const Measurement& m : held_.measurements) {
    measurements.push_back(nimbo_measurement{m.stageName.c_str(), m.milliseconds});
  }

  properties.reserve(held_.properties.size());
  for (const auto& [key, value] : held_.properties) {
    properties.push_back(nimbo_property{key.c_str(), value.c_str()});
  }

  // Moving a vector keeps its buffer, so the pointers taken above stay valid.
  scratch_ = std::move(scratch);
  faces_ = std::move(faces);
  measurements_ = std::move(measurements);
  properties_ = std::move(properties);

  nimbo_seer_result record{};
  record.faces = dataOrNull(faces_);
  record.face_count = countOf(faces_.size());
  record.measurements = dataOrNull(measurements_);
  record.measurement_count = countOf(measurements_.size());
  record.figure_segment = exportSegment(held_.figureSegment);
  record.hair_segment = exportSegment(held_.hairSegment);
  record.skin_segment = exportSegment(held_.skinSegment);
  record.occlusion_segment = exportSegment(held_.occlusionSegment);
  record.properties = dataOrNull(properties_);
  record.property_count = countOf(properties_.size());
  return record;
}

ResultConverter& ResultConverter::instance() {
  static ResultConverter converter;
  return converter;
}

void ResultConverter::publish(FrameResult result, nimbo_seer_result& out) {
  kestov::MutexLock lock(g_converterMutex);
  ResultConverter& converter = instance();
  converter.take(std::move(result));
  out = converter.fill();
}

void ResultConverter::take(FrameResult result) {
  // The arrays point into the held result: drop them before it goes.
  properties_.clear();
  properties_.shrink_to_fit();
  measurements_.clear();
  measurements_.shrink_to_fit();
  faces_.clear();
  faces_.shrink_to_fit();
  scratch_.clear();
  scratch_.shrink_to_fit();
  held_ = std::move(result);
}

}  // namespace nimbo
