# Presentation call streams: mrl_stream_presn_send per 1280x720 screen picture
# on a started send stream over the real media-engine presentation stream,
# against that media-engine stream fed through a source of its own.
if(TARGET mrl_stream AND TARGET cir_streams_factory)
  kestov_add_bench(NAME callengine_stream_presn_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_stream_presn_bench.cpp
    LIBS mrl_stream cir_streams_factory mrl_call)
endif()
