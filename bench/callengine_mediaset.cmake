# Feature sharing: a 1 MiB set with its compression, and 10,000 received
# values from 100 sources.
if(TARGET mrl_feat_share AND TARGET mrl_media_standins)
  kestov_add_bench(NAME callengine_mediaset_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_mediaset_bench.cpp
    LIBS mrl_feat_share mrl_stream_factory_link mrl_media_standins cir_mod_standins)
endif()
# Media sets: a source-id lookup over a call's media sets, as the media
# receive path makes it for every packet (over the stream stand-ins).
if(TARGET mrl_mediaset AND TARGET mrl_media_standins)
  kestov_add_bench(NAME callengine_mediaset_srcid_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_mediaset_srcid_bench.cpp
    LIBS mrl_mediaset mrl_media_standins mrl_media_ctrl_standins mrl_call mrl_stream_factory_link cir_mod_standins)
endif()
# Rate control: the per-packet entry against the CCFS transmitter's own, and
# a status update over 10 units (over the real agents).
if(TARGET mrl_mediaset)
  kestov_add_bench(NAME callengine_rate_control_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_rate_control_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_malloc_count.cpp
    LIBS mrl_mediaset mrl_call mrl_stream_factory_link cir_mod_standins)
endif()
# Call statistics: encoding a fully populated document against one jansson
# json_dumps of the same object, and one congestion-control status update.
if(TARGET mrl_stat)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MRL_STAT_BENCH_JANSSON REQUIRED IMPORTED_TARGET jansson)
  kestov_add_bench(NAME callengine_stat_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_stat_bench.cpp
    LIBS mrl_stat mrl_call mrl_stream_factory_link cir_mod_standins cir_streams PkgConfig::MRL_STAT_BENCH_JANSSON)
endif()
