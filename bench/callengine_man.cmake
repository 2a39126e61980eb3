# Call engine manager: log-storage lines per second at the logging caller; a
# zlib flush of 4 MiB of stored lines against zlib's own compress2 of the same
# bytes; a manager init with a database. The manager pulls call control in;
# the network-change entry of the call is a stand-in.
if(TARGET mrl_man)
  find_package(ZLIB REQUIRED)
  kestov_add_bench(NAME callengine_man_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_man_bench.cpp
    LIBS mrl_man mrl_stream_factory_link cir_mod_standins ZLIB::ZLIB)
endif()
