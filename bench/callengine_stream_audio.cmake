# Audio call streams: the call-layer cost of one captured 20-ms frame through
# mrl_stream_audio_send, and its heap allocations.
if(TARGET mrl_stream AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME callengine_stream_audio_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_stream_audio_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS mrl_stream mrl_stream_doubles mrl_call cir_mod_standins)
endif()
