# Setup program benchmark: the silent road from its start to the stage
# installer's launch, with a 160 MB stage installer resource.
if(TARGET setup_core AND TARGET setup_test_stage)
  kestov_add_bench(NAME setup_silent_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_silent_bench.cpp
                   LIBS setup_core)
  target_compile_definitions(setup_silent_bench PRIVATE
    SETUP_TEST_DIR="${CMAKE_SOURCE_DIR}/setup/tests"
    SETUP_TEST_STAGE="$<TARGET_FILE:setup_test_stage>")
  add_dependencies(setup_silent_bench setup_test_stage)
endif()
