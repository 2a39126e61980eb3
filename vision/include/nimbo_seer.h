/*
 * NimboSeer: camera-effects vision library, exported C interface.
 *
 * Every function returns a 32-bit status (NIMBO_OK on success) and lets no
 * failure of any other kind cross this boundary. Handles are opaque; each
 * release function accepts a null handle. The arrays that a nimbo_seer_result
 * points to belong to the library and stay valid until the next processing
 * call of any engine begins: copy what you keep.
 *
 * Includable from C11 and from C++.
 */
#ifndef NIMBO_SEER_H
#define NIMBO_SEER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The library is built with every symbol hidden; only these functions are
 * exported, with the platform's standard calling convention. */
#define NIMBO_API __attribute__((visibility("default")))
#define NIMBO_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses, the same numbers for every function. */
enum {
  NIMBO_OK = 0,
  NIMBO_ERROR_NOT_FOUND = 1,        /* the graph holds no stage of that name */
  NIMBO_ERROR_INVALID_ARGUMENT = 2, /* frame arguments rejected */
  NIMBO_ERROR_NULL_POINTER = 3,     /* a required out-pointer (or the plane array) is null */
  NIMBO_ERROR_RUNTIME = 4           /* the operation failed while running */
};

/* Pixel layouts of a frame as the camera delivers it. */
enum {
  NIMBO_FRAME_RGBA = 0,
  NIMBO_FRAME_BGRA = 1,
  NIMBO_FRAME_RGB = 2,
  NIMBO_FRAME_BGR = 3,
  NIMBO_FRAME_NV12 = 4,
  NIMBO_FRAME_NV21 = 5,
  NIMBO_FRAME_I420 = 6
};

/* Keys of the engine's runtime options. */
enum {
  NIMBO_OPTION_FIGURE_SEG_THRESHOLD = 0,
  NIMBO_OPTION_LIP_SEG_THRESHOLD = 1,
  NIMBO_OPTION_HAIR_SEG_THRESHOLD = 2,
  NIMBO_OPTION_SKIN_SEG_THRESHOLD = 3,
  NIMBO_OPTION_FIGURE_OUTPUT_SIZE = 4
};

/* Opaque handles. */
typedef struct nimbo_seer_builder_s* nimbo_seer_builder;
typedef struct nimbo_seer_s* nimbo_seer;
typedef struct nimbo_frame_s* nimbo_frame;
typedef struct nimbo_pipeline_graph_s* nimbo_pipeline_graph;

/* A point in source-frame pixels. */
typedef struct nimbo_point {
  float x;
  float y;
} nimbo_point;

/* An 8-bit mask, row after row; data is null when size is 0. */
typedef struct nimbo_segment {
  int32_t width;
  int32_t height;
  int32_t x;
  int32_t y;
  const uint8_t* data;
  int32_t size;
} nimbo_segment;

typedef struct nimbo_measurement {
  const char* stage_name;
  float milliseconds;
} nimbo_measurement;

typedef struct nimbo_property {
  const char* key;
  const char* value;
} nimbo_property;

typedef struct nimbo_face_mesh {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  const float* camera_params;
  int32_t camera_param_count;
  const float* vertices;
  int32_t vertex_count;
  const float* normals;
  int32_t normal_count;
  const int32_t* indices;
  int32_t index_count;
} nimbo_face_mesh;

typedef struct nimbo_face {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t tracker_id;
  const nimbo_point* points;
  int32_t point_count;
  const float* point_scores;
  int32_t point_score_count;
  const nimbo_point* secondary_points;
  int32_t secondary_point_count;
  const float* secondary_scores;
  int32_t secondary_score_count;
  const nimbo_point* tertiary_points;
  int32_t tertiary_point_count;
  float eye_distance;
  uint8_t mouth_open;
  uint8_t eye1_open;
  uint8_t eye2_open;
  uint8_t eye1_blink;
  uint8_t eye2_blink;
  float mouth_ratio;
  float eye1_ratio;
  float eye2_ratio;
  float pose[3];
  uint32_t reserved1; /* always 0 */
  uint8_t spoof_flag;
  float spoof_score;
  const void* reserved2; /* always null */
  int32_t reserved3;     /* always 0 */
  nimbo_segment lip_segment;
  const nimbo_face_mesh* mesh; /* null when the face has no mesh */
} nimbo_face;

/* Filled by nimbo_seer_process; every pointer is null when its count is 0. */
typedef struct nimbo_seer_result {
  const nimbo_face* faces;
  int32_t face_count;
  const nimbo_measurement* measurements;
  int32_t measurement_count;
  nimbo_segment figure_segment;
  nimbo_segment hair_segment;
  nimbo_segment skin_segment;
  nimbo_segment occlusion_segment;
  const nimbo_property* properties;
  int32_t property_count;
} nimbo_seer_result;

/*
 * Builds a frame that owns a copy of the pixels. planes holds plane_count
 * (1 to 3) pointers; bytes_per_row, when not null, holds the row distance of
 * each plane (0 means packed rows). rotation is 90, 180 or 270 degrees
 * clockwise to bring the picture upright; any other value means none.
 * Returns NIMBO_ERROR_NULL_POINTER when planes or out is null,
 * NIMBO_ERROR_INVALID_ARGUMENT when the arguments are rejected (then *out is
 * null or untouched), NIMBO_ERROR_RUNTIME on any other failure.
 */
NIMBO_API int32_t NIMBO_CALL nimbo_frame_create(const uint8_t* const* planes, int32_t plane_count,
                                                int32_t width, int32_t height,
                                                const int32_t* bytes_per_row, int32_t format,
                                                int32_t rotation, nimbo_frame* out);

/* Destroys a frame; a null frame is ignored. */
NIMBO_API int32_t NIMBO_CALL nimbo_frame_delete(nimbo_frame frame);

/*
 * Builder. Calling order: create; any number of add/set calls; build (model
 * buffers must stay readable until build returns); the builder and its graphs
 * may then be deleted. Stage names and keys compare byte for byte.
 */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_create(nimbo_seer_builder* out);
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_delete(nimbo_seer_builder builder);
/* A stage name registered before keeps its first path. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_model_path(nimbo_seer_builder builder,
                                                               const char* stage_name,
                                                               const char* path);
/* Only the pointer and size are kept; the bytes are copied at build. A stage
 * name registered before keeps its first buffer; a path wins over a buffer. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_model_data(nimbo_seer_builder builder,
                                                               const char* stage_name,
                                                               const uint8_t* data, int32_t size);
/* Appends a copy of the graph. Added graphs win over the JSON text. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_pipeline_graph(nimbo_seer_builder builder,
                                                                   nimbo_pipeline_graph graph);
/* Replaces the JSON text of the pipelines (the last call wins). */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_pipeline_graph_json(nimbo_seer_builder builder,
                                                                        const char* json);
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_set_models_root_path(nimbo_seer_builder builder,
                                                                     const char* directory);
/* -1, the default, passes no thread count to the stages. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_set_num_threads(nimbo_seer_builder builder,
                                                                int32_t count);
/* Per-stage timings in the result record (default off). */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_enable_mesure(nimbo_seer_builder builder, bool on);
/* NIMBO_ERROR_RUNTIME (and *out null) when the engine cannot be built. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_build(nimbo_seer_builder builder, nimbo_seer* out);

/* Engine. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_delete(nimbo_seer seer);
/* Runs every pipeline on the frame and fills *out; on failure (status 4) *out
 * is unchanged. The record's arrays stay valid until the next processing call
 * of any engine begins. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_process(nimbo_seer seer, nimbo_frame frame,
                                                nimbo_seer_result* out);
/* A key that no stage of the engine registered is ignored; always NIMBO_OK. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_set_runtime_option(nimbo_seer seer, int32_t key,
                                                           float value);
/* 0.0 for a key that no stage registered. */
NIMBO_API int32_t NIMBO_CALL nimbo_seer_get_runtime_option(nimbo_seer seer, int32_t key,
                                                           float* out);

/* Pipeline graph: an empty name and an ordered list of stages. */
NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_graph_create(nimbo_pipeline_graph* out);
NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_graph_delete(nimbo_pipeline_graph graph);
NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_graph_add_stage(nimbo_pipeline_graph graph,
                                                            const char* name);
/* Reads exactly two more arguments, the key and the value (const char*), and
 * adds them to the first stage of that name; a key it holds keeps its first
 * value. NIMBO_ERROR_NOT_FOUND when no stage has that name. */
NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_stage_add_option(nimbo_pipeline_graph graph,
                                                             const char* stage_name, ...);

#ifdef __cplusplus
}
#endif

/* The layout is the binary interface with the host: pin every offset. */
#ifdef __cplusplus
#define NIMBO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define NIMBO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define NIMBO_CHECK_OFFSET(type, field, off) \
  NIMBO_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")
#define NIMBO_CHECK_SIZE(type, size) NIMBO_STATIC_ASSERT(sizeof(type) == (size), #type " size")

#if UINTPTR_MAX == 0xffffffffffffffffu
NIMBO_CHECK_OFFSET(nimbo_point, x, 0);
NIMBO_CHECK_OFFSET(nimbo_point, y, 4);
NIMBO_CHECK_SIZE(nimbo_point, 8);

NIMBO_CHECK_OFFSET(nimbo_segment, width, 0);
NIMBO_CHECK_OFFSET(nimbo_segment, height, 4);
NIMBO_CHECK_OFFSET(nimbo_segment, x, 8);
NIMBO_CHECK_OFFSET(nimbo_segment, y, 12);
NIMBO_CHECK_OFFSET(nimbo_segment, data, 16);
NIMBO_CHECK_OFFSET(nimbo_segment, size, 24);
NIMBO_CHECK_SIZE(nimbo_segment, 32);

NIMBO_CHECK_OFFSET(nimbo_measurement, stage_name, 0);
NIMBO_CHECK_OFFSET(nimbo_measurement, milliseconds, 8);
NIMBO_CHECK_SIZE(nimbo_measurement, 16);

NIMBO_CHECK_OFFSET(nimbo_property, key, 0);
NIMBO_CHECK_OFFSET(nimbo_property, value, 8);
NIMBO_CHECK_SIZE(nimbo_property, 16);

NIMBO_CHECK_OFFSET(nimbo_face_mesh, x, 0);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, y, 4);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, width, 8);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, height, 12);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, camera_params, 16);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, camera_param_count, 24);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, vertices, 32);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, vertex_count, 40);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, normals, 48);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, normal_count, 56);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, indices, 64);
NIMBO_CHECK_OFFSET(nimbo_face_mesh, index_count, 72);
NIMBO_CHECK_SIZE(nimbo_face_mesh, 80);

NIMBO_CHECK_OFFSET(nimbo_face, x, 0);
NIMBO_CHECK_OFFSET(nimbo_face, y, 4);
NIMBO_CHECK_OFFSET(nimbo_face, width, 8);
NIMBO_CHECK_OFFSET(nimbo_face, height, 12);
NIMBO_CHECK_OFFSET(nimbo_face, tracker_id, 16);
NIMBO_CHECK_OFFSET(nimbo_face, points, 24);
NIMBO_CHECK_OFFSET(nimbo_face, point_count, 32);
NIMBO_CHECK_OFFSET(nimbo_face, point_scores, 40);
NIMBO_CHECK_OFFSET(nimbo_face, point_score_count, 48);
NIMBO_CHECK_OFFSET(nimbo_face, secondary_points, 56);
NIMBO_CHECK_OFFSET(nimbo_face, secondary_point_count, 64);
NIMBO_CHECK_OFFSET(nimbo_face, secondary_scores, 72);
NIMBO_CHECK_OFFSET(nimbo_face, secondary_score_count, 80);
NIMBO_CHECK_OFFSET(nimbo_face, tertiary_points, 88);
NIMBO_CHECK_OFFSET(nimbo_face, tertiary_point_count, 96);
NIMBO_CHECK_OFFSET(nimbo_face, eye_distance, 100);
NIMBO_CHECK_OFFSET(nimbo_face, mouth_open, 104);
NIMBO_CHECK_OFFSET(nimbo_face, eye1_open, 105);
NIMBO_CHECK_OFFSET(nimbo_face, eye2_open, 106);
NIMBO_CHECK_OFFSET(nimbo_face, eye1_blink, 107);
NIMBO_CHECK_OFFSET(nimbo_face, eye2_blink, 108);
NIMBO_CHECK_OFFSET(nimbo_face, mouth_ratio, 112);
NIMBO_CHECK_OFFSET(nimbo_face, eye1_ratio, 116);
NIMBO_CHECK_OFFSET(nimbo_face, eye2_ratio, 120);
NIMBO_CHECK_OFFSET(nimbo_face, pose, 124);
NIMBO_CHECK_OFFSET(nimbo_face, reserved1, 136);
NIMBO_CHECK_OFFSET(nimbo_face, spoof_flag, 140);
NIMBO_CHECK_OFFSET(nimbo_face, spoof_score, 144);
NIMBO_CHECK_OFFSET(nimbo_face, reserved2, 152);
NIMBO_CHECK_OFFSET(nimbo_face, reserved3, 160);
NIMBO_CHECK_OFFSET(nimbo_face, lip_segment, 168);
NIMBO_CHECK_OFFSET(nimbo_face, mesh, 200);
NIMBO_CHECK_SIZE(nimbo_face, 208);

NIMBO_CHECK_OFFSET(nimbo_seer_result, faces, 0);
NIMBO_CHECK_OFFSET(nimbo_seer_result, face_count, 8);
NIMBO_CHECK_OFFSET(nimbo_seer_result, measurements, 16);
NIMBO_CHECK_OFFSET(nimbo_seer_result, measurement_count, 24);
NIMBO_CHECK_OFFSET(nimbo_seer_result, figure_segment, 32);
NIMBO_CHECK_OFFSET(nimbo_seer_result, hair_segment, 64);
NIMBO_CHECK_OFFSET(nimbo_seer_result, skin_segment, 96);
NIMBO_CHECK_OFFSET(nimbo_seer_result, occlusion_segment, 128);
NIMBO_CHECK_OFFSET(nimbo_seer_result, properties, 160);
NIMBO_CHECK_OFFSET(nimbo_seer_result, property_count, 168);
NIMBO_CHECK_SIZE(nimbo_seer_result, 176);
#endif

#undef NIMBO_CHECK_OFFSET
#undef NIMBO_CHECK_SIZE
#undef NIMBO_STATIC_ASSERT

#endif /* NIMBO_SEER_H */
