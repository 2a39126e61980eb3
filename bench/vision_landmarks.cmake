# Vision landmarks: the landmarker's post-processing of four faces with the
# 240-point contour, and its own per-face work around the model.
if(TARGET nimbo_core AND TARGET tflite_compat_testing)
  kestov_add_bench(NAME vision_landmarks_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_landmarks_bench.cpp
    LIBS nimbo_core tflite_compat_testing)
  target_include_directories(vision_landmarks_bench PRIVATE ${PROJECT_SOURCE_DIR}/vision/tests)
endif()
