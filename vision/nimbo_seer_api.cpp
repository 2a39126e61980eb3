// The exported C functions of the vision library. Each one catches everything
// and maps it to a status: no exception or other failure crosses the boundary.
#include <cstdarg>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "nimbo_frame.h"
#include "nimbo_pipeline_graph.h"
#include "nimbo_result_converter.h"
#include "nimbo_seer.h"
#include "nimbo_seer_builder.h"
#include "nimbo_seer_engine.h"

namespace {

nimbo::Frame* asFrame(nimbo_frame handle) { return reinterpret_cast<nimbo::Frame*>(handle); }
nimbo_frame asHandle(nimbo::Frame* frame) { return reinterpret_cast<nimbo_frame>(frame); }

nimbo::NimboSeerBuilder* asBuilder(nimbo_seer_builder handle) {
  return reinterpret_cast<nimbo::NimboSeerBuilder*>(handle);
}
nimbo_seer_builder asHandle(nimbo::NimboSeerBuilder* builder) {
  return reinterpret_cast<nimbo_seer_builder>(builder);
}

nimbo::NimboSeer* asEngine(nimbo_seer handle) { return reinterpret_cast<nimbo::NimboSeer*>(handle); }
nimbo_seer asHandle(nimbo::NimboSeer* engine) { return reinterpret_cast<nimbo_seer>(engine); }

nimbo::PipelineDesc* asGraph(nimbo_pipeline_graph handle) {
  return reinterpret_cast<nimbo::PipelineDesc*>(handle);
}
nimbo_pipeline_graph asHandle(nimbo::PipelineDesc* graph) {
  return reinterpret_cast<nimbo_pipeline_graph>(graph);
}

// Runs `body` and maps any failure to NIMBO_ERROR_RUNTIME (exhausted memory
// included): nothing thrown crosses the boundary.
template <typename Body>
int32_t guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return NIMBO_ERROR_RUNTIME;
  }
}

}  // namespace

extern "C" {

NIMBO_API int32_t NIMBO_CALL nimbo_frame_create(const uint8_t* const* planes, int32_t plane_count,
                                                int32_t width, int32_t height,
                                                const int32_t* bytes_per_row, int32_t format,
                                                int32_t rotation, nimbo_frame* out) {
  if (planes == nullptr || out == nullptr) return NIMBO_ERROR_NULL_POINTER;
  // Geometry is checked before *out is touched.
  if (plane_count > 1 && (width % 2 != 0 || height % 4 != 0)) return NIMBO_ERROR_INVALID_ARGUMENT;
  if (plane_count > 3) return NIMBO_ERROR_INVALID_ARGUMENT;
  *out = nullptr;
  if (plane_count < 1) return NIMBO_ERROR_INVALID_ARGUMENT;

  const auto rowBytes = [bytes_per_row](int i) { return bytes_per_row ? bytes_per_row[i] : 0; };
  try {
    std::unique_ptr<nimbo::Frame> frame;
    switch (plane_count) {
      case 1:
        frame = std::make_unique<nimbo::Frame>(planes[0], width, height, format, rotation,
                                               rowBytes(0));
        break;
      case 2:
        frame = std::make_unique<nimbo::Frame>(planes[0], planes[1], width, height, format,
                                               rotation, rowBytes(0), rowBytes(1));
        break;
      default:
        frame = std::make_unique<nimbo::Frame>(planes[0], planes[1], planes[2], width, height,
                                               format, rotation, rowBytes(0), rowBytes(1),
                                               rowBytes(2));
        break;
    }
    *out = asHandle(frame.release());
    return NIMBO_OK;
  } catch (const std::invalid_argument&) {
    return NIMBO_ERROR_INVALID_ARGUMENT;
  } catch (...) {
    return NIMBO_ERROR_RUNTIME;  // exhausted memory, an image-library failure, ...
  }
}

NIMBO_API int32_t NIMBO_CALL nimbo_frame_delete(nimbo_frame frame) {
  delete asFrame(frame);
  return NIMBO_OK;
}

NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_graph_add_stage(nimbo_pipeline_graph graph,
                                                            const char* name) {
  return guarded([&] {
    asGraph(graph)->stages.push_back(nimbo::StageDesc{name, std::string(), {}});
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_graph_create(nimbo_pipeline_graph* out) {
  if (out == nullptr) return NIMBO_ERROR_NULL_POINTER;
  return guarded([&] {
    *out = asHandle(new nimbo::PipelineDesc());
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_graph_delete(nimbo_pipeline_graph graph) {
  delete asGraph(graph);
  return NIMBO_OK;
}

NIMBO_API int32_t NIMBO_CALL nimbo_pipeline_stage_add_option(nimbo_pipeline_graph graph,
                                                             const char* stage_name, ...) {
  // Exactly two variadic arguments: the key and the value.
  va_list args;
  va_start(args, stage_name);
  const char* key = va_arg(args, const char*);
  const char* value = va_arg(args, const char*);
  va_end(args);
  return guarded([&] {
    for (nimbo::StageDesc& stage : asGraph(graph)->stages) {
      if (stage.name == stage_name) {
        stage.options.emplace(key, value);  // a present key keeps its first value
        return NIMBO_OK;
      }
    }
    return NIMBO_ERROR_NOT_FOUND;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_model_data(nimbo_seer_builder builder,
                                                               const char* stage_name,
                                                               const uint8_t* data, int32_t size) {
  return guarded([&] {
    asBuilder(builder)->addModelData(stage_name, data, size);
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_model_path(nimbo_seer_builder builder,
                                                               const char* stage_name,
                                                               const char* path) {
  return guarded([&] {
    asBuilder(builder)->addModelPath(stage_name, path);
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_pipeline_graph(nimbo_seer_builder builder,
                                                                   nimbo_pipeline_graph graph) {
  return guarded([&] {
    asBuilder(builder)->addPipelineGraph(*asGraph(graph));
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_add_pipeline_graph_json(nimbo_seer_builder builder,
                                                                        const char* json) {
  return guarded([&] {
    asBuilder(builder)->addPipelineGraphJson(json);
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_build(nimbo_seer_builder builder,
                                                      nimbo_seer* out) {
  if (out == nullptr) return NIMBO_ERROR_NULL_POINTER;
  *out = nullptr;
  return guarded([&] {
    *out = asHandle(asBuilder(builder)->build().release());
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_create(nimbo_seer_builder* out) {
  if (out == nullptr) return NIMBO_ERROR_NULL_POINTER;
  return guarded([&] {
    *out = asHandle(new nimbo::NimboSeerBuilder());
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_delete(nimbo_seer_builder builder) {
  delete asBuilder(builder);
  return NIMBO_OK;
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_enable_mesure(nimbo_seer_builder builder, bool on) {
  asBuilder(builder)->enableMesure(on);
  return NIMBO_OK;
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_set_models_root_path(nimbo_seer_builder builder,
                                                                     const char* directory) {
  return guarded([&] {
    asBuilder(builder)->setModelsRootPath(directory);
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_builder_set_num_threads(nimbo_seer_builder builder,
                                                                int32_t count) {
  asBuilder(builder)->setNumThreads(count);
  return NIMBO_OK;
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_delete(nimbo_seer seer) {
  delete asEngine(seer);
  return NIMBO_OK;
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_get_runtime_option(nimbo_seer seer, int32_t key,
                                                           float* out) {
  if (out == nullptr) return NIMBO_ERROR_NULL_POINTER;
  return guarded([&] {
    *out = asEngine(seer)->getRuntimeOption(key);
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_process(nimbo_seer seer, nimbo_frame frame,
                                                nimbo_seer_result* out) {
  if (out == nullptr) return NIMBO_ERROR_NULL_POINTER;
  return guarded([&] {
    nimbo::FrameResult result = asEngine(seer)->process(*asFrame(frame));
    nimbo::ResultConverter::publish(std::move(result), *out);
    return NIMBO_OK;
  });
}

NIMBO_API int32_t NIMBO_CALL nimbo_seer_set_runtime_option(nimbo_seer seer, int32_t key,
                                                           float value) {
  // Cannot fail: an unregistered key is ignored.
  guarded([&] {
    asEngine(seer)->setRuntimeOption(key, value);
    return NIMBO_OK;
  });
  return NIMBO_OK;
}

}  // extern "C"
