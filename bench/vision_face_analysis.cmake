# Vision per-face analysis: the face-mesh exporter and the aligner.
if(TARGET nimbo_core)
  kestov_add_bench(NAME vision_face_analysis_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_face_analysis_bench.cpp
    LIBS nimbo_core)
endif()
