# Media files: MJPEG reading (target 20 MB per second or more) and CIR1
# audio records written and read back.
if(TARGET cir_format)
  kestov_add_bench(NAME media_format_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_format_bench.cpp
    LIBS cir_format cir_core)
endif()
