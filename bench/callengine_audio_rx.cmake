# Audio receive stream: the call-layer cost of mrl_stream_audio_pull (20 ms
# at 48 kHz, with talkers) against a media-engine stream that fills the
# frame at once.
if(TARGET mrl_stream AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME callengine_audio_rx_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_audio_rx_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS mrl_stream mrl_stream_doubles mrl_call cir_mod_standins)
endif()
