# Conference: applying a FULL room document of 100 members, against
# protobuf-c's own unpack of the same document (over a real call).
if(TARGET mrl_call)
  kestov_add_bench(NAME callengine_conf_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_conf_bench.cpp
    LIBS mrl_call mrl_stream_factory_link mrl_media_standins mrl_media_ctrl_standins
    cir_mod_standins)
endif()
