// Pipeline-graph texts from the host: any text either gives descriptions or
// fails with an error; nothing crashes and no sanitizer reports.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "nimbo_pipeline_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const nimbo::PipelineGraphParser parser(text);
    for (size_t i = 0; i <= parser.size(); ++i) {
      const nimbo::PipelineDesc desc = parser.get(i);
      for (const nimbo::StageDesc& stage : desc.stages) {
        volatile size_t sink = stage.name.size() + stage.base.size() + stage.options.size();
        (void)sink;
      }
    }
  } catch (const std::exception&) {
    // A rejected text: the build reports it as a failure status.
  }
  return 0;
}
