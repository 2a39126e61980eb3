/* Prints the layout of the exported records as a C11 compiler sees the
 * public header: "record field offset" per field, "record * size" per record. */
#include <stdio.h>

#include "nimbo_seer.h"

#define FIELD(type, field) printf("%s %s %zu\n", #type, #field, offsetof(type, field))
#define SIZE(type) printf("%s * %zu\n", #type, sizeof(type))

int main(void) {
  FIELD(nimbo_point, x);
  FIELD(nimbo_point, y);
  SIZE(nimbo_point);

  FIELD(nimbo_segment, width);
  FIELD(nimbo_segment, height);
  FIELD(nimbo_segment, x);
  FIELD(nimbo_segment, y);
  FIELD(nimbo_segment, data);
  FIELD(nimbo_segment, size);
  SIZE(nimbo_segment);

  FIELD(nimbo_measurement, stage_name);
  FIELD(nimbo_measurement, milliseconds);
  SIZE(nimbo_measurement);

  FIELD(nimbo_property, key);
  FIELD(nimbo_property, value);
  SIZE(nimbo_property);

  FIELD(nimbo_face_mesh, x);
  FIELD(nimbo_face_mesh, y);
  FIELD(nimbo_face_mesh, width);
  FIELD(nimbo_face_mesh, height);
  FIELD(nimbo_face_mesh, camera_params);
  FIELD(nimbo_face_mesh, camera_param_count);
  FIELD(nimbo_face_mesh, vertices);
  FIELD(nimbo_face_mesh, vertex_count);
  FIELD(nimbo_face_mesh, normals);
  FIELD(nimbo_face_mesh, normal_count);
  FIELD(nimbo_face_mesh, indices);
  FIELD(nimbo_face_mesh, index_count);
  SIZE(nimbo_face_mesh);

  FIELD(nimbo_face, x);
  FIELD(nimbo_face, y);
  FIELD(nimbo_face, width);
  FIELD(nimbo_face, height);
  FIELD(nimbo_face, tracker_id);
  FIELD(nimbo_face, points);
  FIELD(nimbo_face, point_count);
  FIELD(nimbo_face, point_scores);
  FIELD(nimbo_face, point_score_count);
  FIELD(nimbo_face, secondary_points);
  FIELD(nimbo_face, secondary_point_count);
  FIELD(nimbo_face, secondary_scores);
  FIELD(nimbo_face, secondary_score_count);
  FIELD(nimbo_face, tertiary_points);
  FIELD(nimbo_face, tertiary_point_count);
  FIELD(nimbo_face, eye_distance);
  FIELD(nimbo_face, mouth_open);
  FIELD(nimbo_face, eye1_open);
  FIELD(nimbo_face, eye2_open);
  FIELD(nimbo_face, eye1_blink);
  FIELD(nimbo_face, eye2_blink);
  FIELD(nimbo_face, mouth_ratio);
  FIELD(nimbo_face, eye1_ratio);
  FIELD(nimbo_face, eye2_ratio);
  FIELD(nimbo_face, pose);
  FIELD(nimbo_face, reserved1);
  FIELD(nimbo_face, spoof_flag);
  FIELD(nimbo_face, spoof_score);
  FIELD(nimbo_face, reserved2);
  FIELD(nimbo_face, reserved3);
  FIELD(nimbo_face, lip_segment);
  FIELD(nimbo_face, mesh);
  SIZE(nimbo_face);

  FIELD(nimbo_seer_result, faces);
  FIELD(nimbo_seer_result, face_count);
  FIELD(nimbo_seer_result, measurements);
  FIELD(nimbo_seer_result, measurement_count);
  FIELD(nimbo_seer_result, figure_segment);
  FIELD(nimbo_seer_result, hair_segment);
  FIELD(nimbo_seer_result, skin_segment);
  FIELD(nimbo_seer_result, occlusion_segment);
  FIELD(nimbo_seer_result, properties);
  FIELD(nimbo_seer_result, property_count);
  SIZE(nimbo_seer_result);
  return 0;
}
