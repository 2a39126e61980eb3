/* A host written in C11 that drives the exported functions of the shared
 * library, as the browser does, and checks every status. Prints
 * "N passed, M failed" and exits non-zero on any failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nimbo_seer.h"

static int passed = 0;
static int failed = 0;

/* Evaluates the condition once, so calls with side effects can stand inside it. A failure is
   counted and printed but does not stop the run, and the do-while form makes the macro a single
   statement. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (cond) {                                                  \
      ++passed;                                                  \
    } else {                                                     \
      ++failed;                                                  \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                            \
  } while (0)

int main(void) {
  /* NV12 takes 3/2 bytes per pixel: 64 × 48 = 3072 for brightness and 1536 for colour, 4608 in
     all. */
  static uint8_t pixels[64 * 48 * 3 / 2];
  static const uint8_t model[] = {1, 2, 3, 4};
  const uint8_t* planes[1] = {pixels};
  nimbo_pipeline_graph graph = NULL;
  nimbo_seer_builder builder = NULL;
  nimbo_seer seer = NULL;
  nimbo_frame frame = NULL;
  nimbo_seer_result record;
  /* Starts at a value the library is not expected to return, so the later comparison with 0 proves
     that it was written. */
  float value = -1.0f;
  int i;

  memset(pixels, 128, sizeof pixels);

  CHECK(nimbo_pipeline_graph_create(&graph) == NIMBO_OK);
  /* Stage names no stage type has: the engine builds without models. */
  CHECK(nimbo_pipeline_graph_add_stage(graph, "HostStageA") == NIMBO_OK);
  CHECK(nimbo_pipeline_graph_add_stage(graph, "HostStageB") == NIMBO_OK);
  CHECK(nimbo_pipeline_stage_add_option(graph, "HostStageA", "use_filter", "false") == NIMBO_OK);
  /* The graph has no stage of this name, so the option has nowhere to go. */
  CHECK(nimbo_pipeline_stage_add_option(graph, "Aligner", "use_filter", "true") ==
        NIMBO_ERROR_NOT_FOUND);
  CHECK(nimbo_pipeline_graph_create(NULL) == NIMBO_ERROR_NULL_POINTER);

  CHECK(nimbo_seer_builder_create(&builder) == NIMBO_OK);
  CHECK(nimbo_seer_builder_create(NULL) == NIMBO_ERROR_NULL_POINTER);
  /* Adding a path that does not exist succeeds; the detector case further down shows that such a
     path only matters at the build. */
  CHECK(nimbo_seer_builder_add_model_path(builder, "HostStageA", "/nonexistent/detector.tflite") ==
        NIMBO_OK);
  CHECK(nimbo_seer_builder_add_model_data(builder, "HostStageB", model, (int32_t)sizeof model) ==
        NIMBO_OK);
  CHECK(nimbo_seer_builder_add_pipeline_graph_json(builder, "[{\"pipeline\":[]}]") == NIMBO_OK);
  CHECK(nimbo_seer_builder_add_pipeline_graph(builder, graph) == NIMBO_OK);
  /* Deleted before the build on purpose: the builder must work without the caller's graph handle. */
  CHECK(nimbo_pipeline_graph_delete(graph) == NIMBO_OK);
  CHECK(nimbo_seer_builder_set_models_root_path(builder, "/nonexistent") == NIMBO_OK);
  CHECK(nimbo_seer_builder_set_num_threads(builder, 2) == NIMBO_OK);
  CHECK(nimbo_seer_builder_enable_mesure(builder, true) == NIMBO_OK);
  /* The failed call must leave the builder usable, as the next line builds with it. */
  CHECK(nimbo_seer_builder_build(builder, NULL) == NIMBO_ERROR_NULL_POINTER);
  CHECK(nimbo_seer_builder_build(builder, &seer) == NIMBO_OK);
  CHECK(seer != NULL);
  /* The engine is used from here on without its builder, so it must not depend on it. */
  CHECK(nimbo_seer_builder_delete(builder) == NIMBO_OK);

  CHECK(nimbo_frame_create(planes, 1, 64, 48, NULL, NIMBO_FRAME_NV12, 90, &frame) == NIMBO_OK);
  for (i = 0; i < 3; ++i) {
    /* Fills the record with junk, so the zero counts and null pointers below can only come from
       the library, in each of the three rounds. */
    memset(&record, 0xAB, sizeof record);
    CHECK(nimbo_seer_process(seer, frame, &record) == NIMBO_OK);
    CHECK(record.face_count == 0 && record.faces == NULL);
    CHECK(record.measurement_count == 0 && record.measurements == NULL);
    CHECK(record.figure_segment.data == NULL && record.occlusion_segment.size == 0);
    CHECK(record.property_count == 0 && record.properties == NULL);
  }
  CHECK(nimbo_seer_process(seer, frame, NULL) == NIMBO_ERROR_NULL_POINTER);

  CHECK(nimbo_seer_set_runtime_option(seer, NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.3f) == NIMBO_OK);
  CHECK(nimbo_seer_get_runtime_option(seer, NIMBO_OPTION_LIP_SEG_THRESHOLD, &value) == NIMBO_OK);
  /* With only the two host stages in the graph, setting 0.3 is accepted but reading gives 0, not
     the value just set. */
  CHECK(value == 0.0f);
  CHECK(nimbo_seer_get_runtime_option(seer, 0, NULL) == NIMBO_ERROR_NULL_POINTER);

  CHECK(nimbo_frame_delete(frame) == NIMBO_OK);
  CHECK(nimbo_seer_delete(seer) == NIMBO_OK);

  /* A detector whose model file does not exist fails the build. */
  CHECK(nimbo_seer_builder_create(&builder) == NIMBO_OK);
  CHECK(nimbo_seer_builder_add_model_path(builder, "Detector", "/nonexistent/detector.tflite") ==
        NIMBO_OK);
  CHECK(nimbo_seer_builder_add_pipeline_graph_json(builder,
                                                   "[{\"pipeline\":[{\"name\":\"Detector\"}]}]") ==
        NIMBO_OK);
  /* A non-null placeholder that is never dereferenced; the check for NULL below then proves that
     the failed build cleared the handle. */
  seer = (nimbo_seer)&value;
  CHECK(nimbo_seer_builder_build(builder, &seer) == NIMBO_ERROR_RUNTIME);
  CHECK(seer == NULL);
  CHECK(nimbo_seer_builder_delete(builder) == NIMBO_OK);

  /* A malformed graph text fails the build and leaves no engine. */
  CHECK(nimbo_seer_builder_create(&builder) == NIMBO_OK);
  /* The text is accepted unparsed as far as the status tells; the error appears only when the
     engine is built. */
  CHECK(nimbo_seer_builder_add_pipeline_graph_json(builder, "[{\"pipeline\":[") == NIMBO_OK);
  seer = (nimbo_seer)&value;
  CHECK(nimbo_seer_builder_build(builder, &seer) == NIMBO_ERROR_RUNTIME);
  CHECK(seer == NULL);
  CHECK(nimbo_seer_builder_delete(builder) == NIMBO_OK);

  /* Deleting a null handle must succeed for all four handle types, so a host can clean up without
     checking first. */
  CHECK(nimbo_frame_delete(NULL) == NIMBO_OK);
  CHECK(nimbo_seer_delete(NULL) == NIMBO_OK);
  CHECK(nimbo_seer_builder_delete(NULL) == NIMBO_OK);
  CHECK(nimbo_pipeline_graph_delete(NULL) == NIMBO_OK);

  printf("%d passed, %d failed\n", passed, failed);
  /* The exit status lets a test runner see a failure without reading the printed counts. */
  return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
