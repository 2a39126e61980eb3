# TensorFlow Lite layer benchmarks: the real test models at 1 and 4 threads.
if(TARGET tflite_compat)
  kestov_add_bench(NAME compat_tflite_models_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_tflite_models_bench.cpp
    LIBS tflite_compat)
  target_compile_definitions(compat_tflite_models_bench PRIVATE
    KESTOV_TFLITE_MODEL_DIR="${KESTOV_TFLITE_MODEL_DIR}")
endif()
# An interpreter of 4 threads against one of 1 thread on the selfie and
# short-range face models, idle and beside 8 spinning processes (prints
# speed-ups).
if(TARGET tflite_compat)
  kestov_add_bench(NAME compat_tflite_threads_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_tflite_threads_bench.cpp
    LIBS tflite_compat)
  target_compile_definitions(compat_tflite_threads_bench PRIVATE
    KESTOV_TFLITE_MODEL_DIR="${KESTOV_TFLITE_MODEL_DIR}")
endif()
