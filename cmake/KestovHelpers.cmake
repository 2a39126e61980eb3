# Helpers every area uses. Source lists are always explicit: a listed file
# that is missing fails the configure with its name, it is never skipped.

# kestov_quiet_gcc12_string_bounds(target): g++ 12 inlines std::string's
# copies at -O2 and above and then warns of bounds it cannot follow there
# (-Warray-bounds, -Wstringop-overflow, -Wstringop-overread, -Wrestrict on
# char_traits.h and stl_algobase.h; libstdc++ PR 109299, mended in GCC 13).
# Test programs and benchmarks join strings everywhere, so a release build
# of them gives dozens of these; they build without the four warnings under
# g++ 12. The product's libraries keep them.
function(kestov_quiet_gcc12_string_bounds target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                             -Wno-restrict)
  endif()
endfunction()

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
  kestov_quiet_gcc12_string_bounds(${T_NAME})
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  if(TARGET kestov_test_pch)
    # Attached at the end of this directory, once the options of the
    # program and of its libraries are known.
    # (A deferred call reads its arguments when it runs: the name goes in
    # as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kestov_apply_test_pch [[${T_NAME}]])")
    foreach(s IN LISTS T_SOURCES)
      if(s MATCHES "\\.c$")
        set_source_files_properties(${s} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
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

# kestov_add_test_pch(): the program that precompiles cmake/kestov_test_pch.h
# (the test framework and common standard headers) once; every program of
# kestov_add_test reuses that header instead of parsing it per source. Called
# once from the top directory, after GTest is found, so that the header is
# built with exactly the options and definitions every test program has
# (the same compiler, sanitizer and warning options, -fPIE as an executable,
# GTest's definitions); definitions a test adds on top name nothing the header
# reads. g++ refuses a header built with other options (-Winvalid-pch, an
# error with KESTOV_WERROR), clang fails on it, so a test program whose
# libraries bring compile options of their own (-pthread from a pkg-config
# package, say) is compiled without it. C sources of a test program are
# compiled without it too. KESTOV_TEST_PCH=OFF turns it off.
function(kestov_add_test_pch)
  if(NOT KESTOV_TESTS OR NOT KESTOV_TEST_PCH)
    return()
  endif()
  add_executable(kestov_test_pch ${CMAKE_SOURCE_DIR}/cmake/kestov_test_pch.cpp)
  target_link_libraries(kestov_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  kestov_quiet_gcc12_string_bounds(kestov_test_pch)
  target_precompile_headers(kestov_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/kestov_test_pch.h>")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without input timestamps in it, a header ccache hands back to another
    # checkout (other file times) is still accepted.
    target_compile_options(kestov_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  kestov_test_pch_launcher(kestov_test_pch)
  _kestov_compile_options(kestov_test_pch _want)
  list(REMOVE_ITEM _want "SHELL:-Xclang -fno-pch-timestamp")
  set_property(GLOBAL PROPERTY KESTOV_TEST_PCH_OPTIONS "${_want}")
  cmake_language(DEFER CALL _kestov_report_test_pch)
endfunction()

# The compile options of a target: its own and those its libraries pass on
# (INTERFACE_COMPILE_OPTIONS of the linked targets, transitively), without
# definitions. A miss here is no silent change: the compilers refuse the
# header (above).
function(_kestov_compile_options target out)
  get_target_property(_opts ${target} COMPILE_OPTIONS)
  if(NOT _opts)
    set(_opts)
  endif()
  get_target_property(_todo ${target} LINK_LIBRARIES)
  if(NOT _todo)
    set(_todo)
  endif()
  set(_seen)
  while(_todo)
    list(POP_FRONT _todo lib)
    if(lib MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(lib "${CMAKE_MATCH_1}")
    endif()
    if(lib IN_LIST _seen)
      continue()
    endif()
    if(NOT TARGET "${lib}")
      # An imported target of another directory: a pkg-config package's
      # options are in the cache (what pkg_check_modules gives the target);
      # the targets of find_package modules bring none.
      if(lib MATCHES "^PkgConfig::(.+)$")
        list(APPEND _opts ${${CMAKE_MATCH_1}_CFLAGS_OTHER})
      endif()
      continue()
    endif()
    list(APPEND _seen ${lib})
    get_target_property(_o ${lib} INTERFACE_COMPILE_OPTIONS)
    if(_o)
      list(APPEND _opts ${_o})
    endif()
    get_target_property(_l ${lib} INTERFACE_LINK_LIBRARIES)
    if(_l)
      list(APPEND _todo ${_l})
    endif()
  endwhile()
  # Definitions may differ: the header reads none of a target's own.
  list(FILTER _opts EXCLUDE REGEX "^-D")
  list(REMOVE_DUPLICATES _opts)
  list(SORT _opts)
  set(${out} "${_opts}" PARENT_SCOPE)
endfunction()

# Run at the end of the directory of test program t: it reuses the header of
# kestov_test_pch when its compile options are that program's.
function(_kestov_apply_test_pch t)
  get_property(_want GLOBAL PROPERTY KESTOV_TEST_PCH_OPTIONS)
  _kestov_compile_options(${t} _have)
  if(_have STREQUAL _want)
    target_precompile_headers(${t} REUSE_FROM kestov_test_pch)
    kestov_test_pch_launcher(${t})
  else()
    set_property(GLOBAL APPEND PROPERTY KESTOV_TEST_PCH_WITHOUT ${t})
  endif()
endfunction()

function(_kestov_report_test_pch)
  get_property(_without GLOBAL PROPERTY KESTOV_TEST_PCH_WITHOUT)
  if(_without)
    list(JOIN _without " " _names)
    message(STATUS "Test programs with compile options of their own, built without the test header: ${_names}")
  endif()
endfunction()

# kestov_test_pch_launcher(target): ccache caches a compile that uses a
# precompiled header only with sloppiness pch_defines,time_macros (no test
# reads __DATE__ or __TIME__); set for the test programs only, the other
# targets keep ccache's default checks. A launcher other than ccache is left
# as it is.
function(kestov_test_pch_launcher target)
  if(NOT CCACHE_PROGRAM OR NOT "${CMAKE_CXX_COMPILER_LAUNCHER}" STREQUAL "${CCACHE_PROGRAM}")
    return()
  endif()
  set(_sloppiness pch_defines,time_macros)
  if(DEFINED ENV{CCACHE_SLOPPINESS} AND NOT "$ENV{CCACHE_SLOPPINESS}" STREQUAL "")
    string(PREPEND _sloppiness "$ENV{CCACHE_SLOPPINESS},")
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
    "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=${_sloppiness};${CCACHE_PROGRAM}")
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
  kestov_quiet_gcc12_string_bounds(${B_NAME})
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
