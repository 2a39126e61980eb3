# Helpers every area uses. Source lists are always explicit: a listed file
# that is missing fails the configure with its name, it is never skipped.

# kestov_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...]
#                 [DEFINITIONS D=v ...] [DEPENDS target ...] [ENVIRONMENT V=v ...]
#                 [PROPERTIES name value ...])
# One gtest executable; its cases are registered with ctest individually so
# `ctest -j` spreads them across cores. DEPENDS names programs the test runs
# (built first); PROPERTIES are further ctest properties of every case (a
# fixture the cases need, say). Nothing is made when KESTOV_TESTS is off.
function(kestov_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT KESTOV_TESTS)
    return()
  endif()
  kestov_check_sources(${T_SOURCES})
  kestov_check_exclusive_libs(${T_NAME} ${T_LIBS})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(_props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_PROPERTIES)
    list(APPEND _props ${T_PROPERTIES})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
endfunction()

# kestov_add_module_tests(PREFIX p MODULES m ... LIBS lib ... [LABELS ...]
#                         [DEFINITIONS ...] [DEPENDS ...] [ENVIRONMENT ...])
# One test executable per listed module: tests/<p><m>_test.cpp, named
# <p><m>_test. Modules without a test are simply not listed.
function(kestov_add_module_tests)
  cmake_parse_arguments(M "" "PREFIX" "MODULES;LIBS;LABELS;DEFINITIONS;DEPENDS;ENVIRONMENT" ${ARGN})
  foreach(m IN LISTS M_MODULES)
    kestov_add_test(NAME ${M_PREFIX}${m}_test SOURCES tests/${M_PREFIX}${m}_test.cpp
                    LIBS ${M_LIBS} LABELS ${M_LABELS} DEFINITIONS ${M_DEFINITIONS} DEPENDS ${M_DEPENDS}
                    ENVIRONMENT ${M_ENVIRONMENT})
  endforeach()
endfunction()

# kestov_module_sources(<out-var> PREFIX p MODULES m ...): p<m>.cpp for each
# listed module, checked to exist.
function(kestov_module_sources out)
  cmake_parse_arguments(M "" "PREFIX" "MODULES" ${ARGN})
  set(_sources)
  foreach(m IN LISTS M_MODULES)
    list(APPEND _sources ${M_PREFIX}${m}.cpp)
  endforeach()
  kestov_check_sources(${_sources})
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()

# Fails the configure, naming the file, when a listed source does not exist
# (relative names are taken from the calling directory).
function(kestov_check_sources)
  foreach(f IN LISTS ARGN)
    if(IS_ABSOLUTE "${f}")
      set(_path "${f}")
    else()
      set(_path "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
    endif()
    if(NOT EXISTS "${_path}" AND NOT "${f}" MATCHES "^\\$<")
      get_source_file_property(_generated "${_path}" GENERATED)
      if(NOT _generated)
        message(FATAL_ERROR "missing source file: ${_path}")
      endif()
    endif()
  endforeach()
endfunction()

# kestov_check_exclusive_libs(target lib ...): fails the configure when a
# program names both the call engine's recording double of the media-engine
# streams and the real stream factory: both define the factory's functions,
# and which one a program gets would depend on the link order.
function(kestov_check_exclusive_libs target)
  if("mrl_stream_doubles" IN_LIST ARGN AND "cir_streams_factory" IN_LIST ARGN)
    message(FATAL_ERROR "${target} links both mrl_stream_doubles and cir_streams_factory; "
                        "a program stands on the stream double or on the real factory, never both")
  endif()
endfunction()

# kestov_add_bench(NAME name SOURCES a.cpp LIBS lib1)
# Benchmarks are built with the tree but never run by ctest.
function(kestov_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  kestov_check_sources(${B_SOURCES})
  kestov_check_exclusive_libs(${B_NAME} ${B_LIBS})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# kestov_fuzz_instrument(target ... [EDGES_ONLY]): coverage feedback for
# libFuzzer from inside these libraries, not only from the fuzz harness. A
# no-op unless the fuzz targets are built. Every library a fuzz target links
# needs it (the fuzz_instrumentation_check test says which are missing).
# EDGES_ONLY is for libraries that fuzz targets link but that read no
# outside input themselves (signal processing, say): their edges count, but
# their comparisons are not traced, since a trace callback on every compare
# of a hot numeric loop slows every test that links them.
function(kestov_fuzz_instrument)
  if(NOT KESTOV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(I "EDGES_ONLY" "" "" ${ARGN})
  if(I_EDGES_ONLY)
    set(_flags -fsanitize-coverage=inline-8bit-counters,pc-table)
  else()
    set(_flags -fsanitize=fuzzer-no-link)
  endif()
  foreach(t IN LISTS I_UNPARSED_ARGUMENTS)
    target_compile_options(${t} PRIVATE ${_flags})
  endforeach()
endfunction()
