# Media streams benchmarks: a frame through a source into its target, and the
# video wrapping's reduction against libyuv's scaler called directly.
if(TARGET cir_streams)
  find_library(CIR_BENCH_YUV_LIBRARY yuv REQUIRED)
  kestov_add_bench(NAME media_streams_source_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_source_bench.cpp
    LIBS cir_streams ${CIR_BENCH_YUV_LIBRARY})
endif()
# The stream base: admission from a foreign thread and a waited control.
if(TARGET cir_streams)
  kestov_add_bench(NAME media_streams_stream_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_streams_stream_bench.cpp
    LIBS cir_streams)
endif()
