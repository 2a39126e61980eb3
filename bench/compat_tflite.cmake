# TensorFlow Lite layer benchmarks: the real test models at 1 and 4 threads.
if(TARGET tflite_compat)
  kestov_add_bench(NAME compat_tflite_models_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_tflite_models_bench.cpp
    LIBS tflite_compat)
  target_compile_definitions(compat_tflite_models_bench PRIVATE
    KESTOV_TFLITE_MODEL_DIR="${KESTOV_TFLITE_MODEL_DIR}")
endif()
