# Vision stages: model deciphering throughput and the detector's work after
# the model (decode, sort, suppression, tracker, box filter).
if(TARGET nimbo_core AND TARGET tflite_compat_testing)
  kestov_add_bench(NAME vision_stages_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_stages_bench.cpp
    LIBS nimbo_core tflite_compat_testing)
  target_include_directories(vision_stages_bench PRIVATE ${PROJECT_SOURCE_DIR}/vision/tests)
endif()
