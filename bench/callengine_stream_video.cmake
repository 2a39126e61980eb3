# Video call streams against the media engine fed directly, over the real
# stream factory: the send call per 1280x720 frame (thread CPU time and heap
# allocations), delivery of 720p frames at 30 fps through a delivery work
# queue, and the send-availability check on an idle queue.
if(TARGET mrl_stream AND TARGET cir_streams_factory)
  kestov_add_bench(NAME callengine_stream_video_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_stream_video_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS mrl_stream cir_streams_factory mrl_call)
endif()
