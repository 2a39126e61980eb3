# SDK portable core: media-control requests posted and run through the
# engine callback queue. The engine manager stays behind the test double
# (not started); the stand-ins of the test libraries and the media engine's
# stream double complete the link.
if(TARGET sonavi_core AND TARGET sonavi_core_testing AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME sdk_core_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_core_bench.cpp
    LIBS sonavi_core_testing mrl_stream_doubles cir_mod_standins)
endif()
# The REST client: an acquire request prepared on the caller's thread.
if(TARGET sonavi_core AND TARGET sonavi_core_testing AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME sdk_core_brask_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_core_brask_bench.cpp
    LIBS sonavi_core_testing mrl_stream_doubles cir_mod_standins)
endif()
# Media data: the audio put from the capture thread through the call's real
# audio send stream over the media engine's stream double.
if(TARGET sonavi_core AND TARGET sonavi_core_testing AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME sdk_core_media_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_core_media_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS sonavi_core_testing mrl_stream_doubles cir_mod_standins)
endif()
# Data sessions: a frame sent and received through the core against the same
# frame handed to the engine data session directly, over a real data transport.
if(TARGET sonavi_core AND TARGET sonavi_core_testing AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME sdk_core_data_sess_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_core_data_sess_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS sonavi_core_testing mrl_stream_doubles
    sonavi_call_ctrl_doubles mrl_dsess_far_end cir_mod_standins)
endif()
# The conference's engine callbacks: a participants update of 100 members
# against the same peer lookups and setters called directly, and one
# received video frame through the conference's frame callback against the
# frame handed to the core's video handler directly.
if(TARGET sonavi_core AND TARGET sonavi_core_testing AND TARGET mrl_stream_doubles)
  kestov_add_bench(NAME sdk_core_conference_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_core_conference_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS sonavi_core_testing mrl_stream_doubles
    sonavi_call_ctrl_doubles cir_mod_standins)
endif()
