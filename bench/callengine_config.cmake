# Call engine configuration: a common INT getter and loading a configuration file.
if(TARGET mrl_manager)
  kestov_add_bench(NAME callengine_config_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/callengine_config_bench.cpp
    LIBS mrl_manager)
endif()
