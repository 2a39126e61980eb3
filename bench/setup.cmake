# Setup program benchmarks: the signature check of a large signed program.
if(TARGET setup_core)
  kestov_add_bench(NAME setup_signature_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_signature_bench.cpp
                   LIBS setup_core)
  target_compile_definitions(setup_signature_bench PRIVATE
    SETUP_TEST_DIR="${CMAKE_SOURCE_DIR}/setup/tests")
endif()
