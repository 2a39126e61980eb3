# The call's offer/answer builder: the local offer built and encoded, and the
# end-to-end SRTP keys of both directions beside the runtime's own ECDH and
# HKDF work for them.
if(TARGET mrl_call)
  kestov_add_bench(NAME callengine_halden_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_halden_bench.cpp
    LIBS mrl_call mrl_stream_factory_link cir_mod_standins)
endif()
