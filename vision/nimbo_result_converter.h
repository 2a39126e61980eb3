// Turns a FrameResult into the exported nimbo_seer_result record and owns
// every array that record points to. One converter serves the whole process;
// a record's arrays stay valid until the next result is taken.
#pragma once

#include <mutex>
#include <vector>

#include "nimbo_result.h"
#include "nimbo_seer.h"

namespace nimbo {

class ResultConverter {
 public:
  ResultConverter() = default;
  ResultConverter(const ResultConverter&) = delete;
  ResultConverter& operator=(const ResultConverter&) = delete;

  // Releases everything held (the previous FrameResult and all arrays) and
  // keeps the new FrameResult.
  void take(FrameResult result);

  // Builds the arrays from the held FrameResult and returns the record, whose
  // pointers stay valid until the next take. On exhausted memory it throws
  // and the converter keeps no partial arrays.
  nimbo_seer_result fill();

  // The process-wide converter.
  static ResultConverter& instance();

  // Takes `result`, fills, and copies the record into `out`, all under the
  // process-wide lock, so processing calls on different threads cannot
  // corrupt the converter. `out` is written only on success.
  static void publish(FrameResult result, nimbo_seer_result& out);

 private:
  // Per face: the point lists copied once into plain (x, y) pairs, and the
  // exported mesh record the face points to.
  struct FaceScratch {
    std::vector<nimbo_point> points;
    std::vector<nimbo_point> secondaryPoints;
    std::vector<nimbo_point> tertiaryPoints;
    nimbo_face_mesh mesh{};
  };

  FrameResult held_;
  std::vector<FaceScratch> scratch_;
  std::vector<nimbo_face> faces_;
  std::vector<nimbo_measurement> measurements_;
  std::vector<nimbo_property> properties_;
};

}  // namespace nimbo
