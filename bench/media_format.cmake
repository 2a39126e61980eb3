# Media files: MJPEG reading (target 20 MB per second or more) and CIR1
# audio records written and read back.
# The interfaces ask the streams for a frame zone: the streams' stand-in
# answers until the stream module links in.
if(TARGET cir_format AND TARGET cir_stream_standins)
  kestov_add_bench(NAME media_format_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_format_bench.cpp
    LIBS cir_format cir_core cir_stream_standins)
endif()
