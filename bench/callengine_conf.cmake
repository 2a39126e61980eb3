# Conference: applying a FULL room document of 100 members, against
# protobuf-c's own unpack of the same document (over a real call).
if(TARGET mrl_conf AND TARGET mrl_call_standins)
  kestov_add_bench(NAME callengine_conf_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_conf_bench.cpp
    LIBS mrl_conf mrl_call mrl_call_standins mrl_media_standins mrl_media_ctrl_standins
    cir_mod_standins)
endif()
