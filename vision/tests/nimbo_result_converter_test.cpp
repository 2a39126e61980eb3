// ResultConverter: the exported record built from a FrameResult, and the
// storage its pointers lead into.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_result.h"
#include "nimbo_result_converter.h"

namespace {

using namespace nimbo;

void expectEmptySegment(const nimbo_segment& s) {
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.height, 0);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 0);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.size, 0);
}

std::vector<cv::Point2f> pointList(int n, float base) {
  std::vector<cv::Point2f> points;
  for (int i = 0; i < n; ++i) points.emplace_back(base + i, base - i * 0.5f);
  return points;
}

TEST(ResultConverter, EmptyResultExportsNullsAndZeros) {
  ResultConverter converter;
  converter.take(FrameResult{});
  const nimbo_seer_result r = converter.fill();
  EXPECT_EQ(r.faces, nullptr);
  EXPECT_EQ(r.face_count, 0);
  EXPECT_EQ(r.measurements, nullptr);
  EXPECT_EQ(r.measurement_count, 0);
  EXPECT_EQ(r.properties, nullptr);
  EXPECT_EQ(r.property_count, 0);
  expectEmptySegment(r.figure_segment);
  expectEmptySegment(r.hair_segment);
  expectEmptySegment(r.skin_segment);
  expectEmptySegment(r.occlusion_segment);
}

TEST(ResultConverter, FaceFieldsAndArrays) {
  FrameResult result;
  Face& face = result.faces.emplace_back();
  face.rect = {10, 20, 30, 40};
  face.trackerId = 7;
  face.points = pointList(240, 100.0f);
  face.pointScores.assign(106, 0.5f);
  face.secondaryPoints = pointList(3, 5.0f);
  face.secondaryScores = {0.1f, 0.2f};
  face.eyeMouthState = {61.5f, true, false, true, true, false, 0.3f, 0.21f, 0.25f};
  face.pose = {1.0f, -2.0f, 3.5f};
  face.maskFlag = true;
  face.spoofFlag = true;
  face.spoofScore = 0.875f;
  face.feature.assign(128, 1.0f);
  face.lipSegment = Segment{4, 2, 11, 12, std::vector<uint8_t>(8, 255)};
  result.faces.emplace_back().rect = {1, 2, 3, 4};  // went through the detector only

  ResultConverter converter;
  converter.take(std::move(result));
  const nimbo_seer_result r = converter.fill();
  ASSERT_EQ(r.face_count, 2);
  const nimbo_face& f = r.faces[0];
  EXPECT_EQ(f.x, 10);
  EXPECT_EQ(f.y, 20);
  EXPECT_EQ(f.width, 30);
  EXPECT_EQ(f.height, 40);
  EXPECT_EQ(f.tracker_id, 7);
  ASSERT_EQ(f.point_count, 240);
  EXPECT_EQ(f.point_score_count, 106);
  EXPECT_FLOAT_EQ(f.points[239].x, 339.0f);
  EXPECT_FLOAT_EQ(f.points[239].y, 100.0f - 239 * 0.5f);
  EXPECT_FLOAT_EQ(f.point_scores[105], 0.5f);
  EXPECT_EQ(f.secondary_point_count, 3);
  EXPECT_FLOAT_EQ(f.secondary_points[2].x, 7.0f);
  EXPECT_EQ(f.secondary_score_count, 2);
  EXPECT_EQ(f.tertiary_points, nullptr);
  EXPECT_EQ(f.tertiary_point_count, 0);
  EXPECT_FLOAT_EQ(f.eye_distance, 61.5f);
  EXPECT_EQ(f.mouth_open, 1);
  EXPECT_EQ(f.eye1_open, 0);
  EXPECT_EQ(f.eye2_open, 1);
  EXPECT_EQ(f.eye1_blink, 1);
  EXPECT_EQ(f.eye2_blink, 0);
  EXPECT_FLOAT_EQ(f.mouth_ratio, 0.3f);
  EXPECT_FLOAT_EQ(f.eye1_ratio, 0.21f);
  EXPECT_FLOAT_EQ(f.eye2_ratio, 0.25f);
  EXPECT_FLOAT_EQ(f.pose[2], 3.5f);
  EXPECT_EQ(f.spoof_flag, 1);
  EXPECT_FLOAT_EQ(f.spoof_score, 0.875f);
  EXPECT_EQ(f.lip_segment.width, 4);
  EXPECT_EQ(f.lip_segment.height, 2);
  EXPECT_EQ(f.lip_segment.x, 11);
  EXPECT_EQ(f.lip_segment.y, 12);
  EXPECT_EQ(f.lip_segment.size, 8);
  EXPECT_EQ(f.lip_segment.data[7], 255);
  EXPECT_EQ(f.mesh, nullptr);

  const nimbo_face& plain = r.faces[1];
  EXPECT_EQ(plain.point_count, 0);
  EXPECT_EQ(plain.points, nullptr);
  EXPECT_EQ(plain.point_scores, nullptr);
  EXPECT_EQ(plain.spoof_flag, 0);
  EXPECT_EQ(plain.spoof_score, 0.0f);
  expectEmptySegment(plain.lip_segment);
  EXPECT_EQ(plain.mesh, nullptr);

  for (int i = 0; i < r.face_count; ++i) {
    EXPECT_EQ(r.faces[i].reserved1, 0u);
    EXPECT_EQ(r.faces[i].reserved2, nullptr);
    EXPECT_EQ(r.faces[i].reserved3, 0);
  }
}

TEST(ResultConverter, MeshArraysPointIntoTheMeshWithTheirOwnCounts) {
  auto mesh = std::make_shared<FaceMesh>();
  mesh->rect = {5, 6, 70, 80};
  mesh->cameraParams = {5.5f, 0.1f, 0.2f};
  mesh->vertices.assign(15069, 0.25f);
  mesh->indices = {0, 1, 2, 2, 3, 0};
  FrameResult result;
  result.faces.resize(3);
  result.faces[0].mesh = mesh;  // exported without normals
  result.faces[2].mesh = mesh;

  ResultConverter converter;
  converter.take(std::move(result));
  const nimbo_seer_result r = converter.fill();
  ASSERT_EQ(r.face_count, 3);
  ASSERT_NE(r.faces[0].mesh, nullptr);
  EXPECT_EQ(r.faces[1].mesh, nullptr);
  ASSERT_NE(r.faces[2].mesh, nullptr);
  EXPECT_NE(r.faces[0].mesh, r.faces[2].mesh);  // one record per face
  const nimbo_face_mesh& m = *r.faces[0].mesh;
  EXPECT_EQ(m.x, 5);
  EXPECT_EQ(m.y, 6);
  EXPECT_EQ(m.width, 70);
  EXPECT_EQ(m.height, 80);
  EXPECT_EQ(m.camera_param_count, 3);
  EXPECT_EQ(m.camera_params, mesh->cameraParams.data());
  EXPECT_EQ(m.vertex_count, 15069);
  EXPECT_EQ(m.vertices, mesh->vertices.data());
  EXPECT_EQ(m.normals, nullptr);
  EXPECT_EQ(m.normal_count, 0);
  EXPECT_EQ(m.index_count, 6);
  EXPECT_EQ(m.indices[4], 3);
}

TEST(ResultConverter, MeasurementsPropertiesAndSegments) {
  FrameResult result;
  result.measurements = {{"Detector", 4.5f}, {"LandMarker", 2.25f}};
  result.properties = {{"alpha", "1"}, {"beta", "two"}};
  result.figureSegment = Segment{3, 2, 0, 0, std::vector<uint8_t>(6, 9)};
  result.occlusionSegment = Segment{2, 2, 0, 0, std::vector<uint8_t>(4, 1)};

  ResultConverter converter;
  converter.take(std::move(result));
  const nimbo_seer_result r = converter.fill();
  ASSERT_EQ(r.measurement_count, 2);
  EXPECT_STREQ(r.measurements[0].stage_name, "Detector");
  EXPECT_FLOAT_EQ(r.measurements[0].milliseconds, 4.5f);
  EXPECT_STREQ(r.measurements[1].stage_name, "LandMarker");
  ASSERT_EQ(r.property_count, 2);
  std::set<std::string> pairs;
  for (int i = 0; i < r.property_count; ++i) {
    pairs.insert(std::string(r.properties[i].key) + "=" + r.properties[i].value);
  }
  EXPECT_EQ(pairs, (std::set<std::string>{"alpha=1", "beta=two"}));
  EXPECT_EQ(r.figure_segment.width, 3);
  EXPECT_EQ(r.figure_segment.size, 6);
  EXPECT_EQ(r.figure_segment.data[5], 9);
  expectEmptySegment(r.hair_segment);
  expectEmptySegment(r.skin_segment);
  EXPECT_EQ(r.occlusion_segment.size, 4);
}

TEST(ResultConverter, NextTakeReplacesEverything) {
  ResultConverter converter;
  FrameResult first;
  first.faces.resize(2);
  first.faces[0].points = pointList(5, 1.0f);
  first.measurements = {{"Detector", 1.0f}};
  converter.take(std::move(first));
  ASSERT_EQ(converter.fill().face_count, 2);

  FrameResult second;
  second.faces.resize(1);
  converter.take(std::move(second));
  const nimbo_seer_result r = converter.fill();
  EXPECT_EQ(r.face_count, 1);
  EXPECT_EQ(r.faces[0].points, nullptr);
  EXPECT_EQ(r.measurements, nullptr);
  EXPECT_EQ(r.measurement_count, 0);
}

TEST(ResultConverter, PublishFromManyThreadsIsSerialized) {
  // Processing calls of different engines may publish on different threads;
  // the process-wide lock keeps take and fill of one from meeting another's.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        FrameResult result;
        result.faces.resize(1 + (i + t) % 4);
        for (Face& face : result.faces) face.points = pointList(40, static_cast<float>(t));
        result.measurements = {{"Stage" + std::to_string(t), 1.0f}};
        nimbo_seer_result out{};
        ResultConverter::publish(std::move(result), out);
        EXPECT_EQ(out.face_count, 1 + (i + t) % 4);
        EXPECT_EQ(out.measurement_count, 1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
