# Vision library benchmarks: frame construction and conversions, and the
# engine's per-frame cost around its stages.
if(TARGET nimbo_core)
  kestov_add_bench(NAME vision_frame_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_frame_bench.cpp
    LIBS nimbo_core)
  kestov_add_bench(NAME vision_engine_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_engine_bench.cpp
    LIBS nimbo_core)
endif()
