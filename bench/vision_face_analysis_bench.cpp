// Per-face analysis costs: exportMesh with vertices and normals for one face
// over a full-size template (target under 2 ms), and the aligner for one
// face, crop, estimate and warp (target under 0.2 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "nimbo_aligner.h"
#include "nimbo_face_mesh_exporter.h"
#include "nimbo_image_utils.h"
#include "nimbo_seer.h"

namespace {

using nimbo::face::reconstructor::FaceMeshExporter;
using nimbo::face::reconstructor::FaceMeshTemplate;

std::shared_ptr<FaceMeshTemplate> randomTemplate() {
  auto t = std::make_shared<FaceMeshTemplate>();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> vertex(0, FaceMeshTemplate::kVertices - 1);
  std::normal_distribution<float> small(0.0f, 0.01f), unit(0.0f, 1.0f);
  for (int32_t& i : t->triangles) i = vertex(rng);
  for (int32_t& i : t->partialTriangles) i = vertex(rng);
  for (float& w : t->jointRegressor) w = 1.0f / FaceMeshTemplate::kVertices;
  t->parents = {-1, 0, 1, 1, 1};
  for (float& w : t->skinningWeights) w = 0.2f;
  for (float& v : t->poseBasis) v = small(rng);
  for (float& v : t->meanVertices) v = unit(rng);
  for (float& v : t->shapeBasis) v = small(rng);
  return t;
}

void BM_ExportMeshVerticesAndNormals(benchmark::State& state) {
  FaceMeshExporter exporter;
  exporter.setMeshTemplate(randomTemplate());
  exporter.setExportNormals(true);
  std::vector<float> coefficients(156);
  std::mt19937 rng(3);
  std::normal_distribution<float> d(0.0f, 0.3f);
  for (float& c : coefficients) c = d(rng);
  nimbo::FaceMesh mesh;
  for (auto _ : state) {
    exporter.exportMesh(coefficients.data(), coefficients.data() + 100, coefficients.data() + 150,
                        mesh);
    benchmark::DoNotOptimize(mesh.normals.data());
  }
}
BENCHMARK(BM_ExportMeshVerticesAndNormals)->Unit(benchmark::kMicrosecond);

void BM_AlignerPerFace(benchmark::State& state) {
  std::vector<uint8_t> pixels(640 * 480 * 3);
  std::mt19937 rng(5);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
  const nimbo::Frame frame(pixels.data(), 640, 480, NIMBO_FRAME_RGB, 0, 0);
  nimbo::Face face;
  face.rect = cv::Rect(250, 150, 140, 170);
  const cv::Rect region = nimbo::expandFaceRect(face.rect, 0.2f, 0.2f, 1.2f);
  face.points.assign(106, cv::Point2f(0, 0));
  const auto& t = nimbo::face::FivePointFaceTemplate;
  const auto at = [&](const cv::Point2d& p) {
    return cv::Point2f(static_cast<float>(p.x * 1.5 + region.x + 3),
                       static_cast<float>(p.y * 1.5 + region.y - 2));
  };
  face.points[72] = face.points[73] = at(t[0]);
  face.points[75] = face.points[76] = at(t[1]);
  face.points[46] = at(t[2]);
  face.points[84] = at(t[3]);
  face.points[90] = at(t[4]);
  for (auto _ : state) {
    nimbo::face::Aligner::alignFace(frame, face);
    benchmark::DoNotOptimize(face.alignedCrop.data);
  }
}
BENCHMARK(BM_AlignerPerFace)->Unit(benchmark::kMicrosecond);

}  // namespace
