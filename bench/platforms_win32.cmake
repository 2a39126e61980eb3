# Benchmarks of the SDK's Windows interface. Shared sources: the core's log
# entry point for those without the recording stand-in of the core, the
# core's object functions for those in which no core object occurs, and the
# heap count for those that measure allocations.
set(_w32_bench_log ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_bench_log.cpp)
set(_w32_bench_objects ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_bench_objects.cpp)
set(_w32_bench_heap ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_bench_heap.cpp)
if(TARGET sonavi_win32)
  kestov_add_bench(NAME platforms_win32_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_bench.cpp
                   ${_w32_bench_log} LIBS sonavi_win32)
  kestov_add_bench(NAME platforms_win32_events_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_events_bench.cpp ${_w32_bench_log}
                   ${_w32_bench_objects} LIBS sonavi_win32)
  kestov_add_bench(NAME platforms_win32_datasession_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_datasession_bench.cpp ${_w32_bench_log}
                   ${_w32_bench_objects} LIBS sonavi_win32)
  kestov_add_bench(NAME platforms_win32_subgroup_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_subgroup_bench.cpp ${_w32_bench_log}
                   LIBS sonavi_win32)
  # The audio devices, and the tone player against a direct speexdsp call.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  kestov_add_bench(NAME platforms_win32_audio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_audio_bench.cpp
                   ${_w32_bench_log} ${_w32_bench_objects} ${_w32_bench_heap}
                   LIBS sonavi_win32 PkgConfig::BENCH_SPEEXDSP)
endif()
if(TARGET sonavi_win32)
  kestov_add_bench(NAME platforms_win32_render_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_render_bench.cpp ${_w32_bench_log}
                   LIBS sonavi_win32)
  target_include_directories(platforms_win32_render_bench PRIVATE ${W32_YUV_INCLUDE_DIR})
  target_link_libraries(platforms_win32_render_bench PRIVATE ${W32_YUV_LIBRARY})
endif()
# Screen capture and its conversion, on a private Xvfb of the tests' fixture.
if(TARGET sonavi_win32 AND TARGET w32_xvfb_fixture)
  kestov_add_bench(NAME platforms_win32_capture_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_capture_bench.cpp ${_w32_bench_log}
                   LIBS sonavi_win32 w32_xvfb_fixture)
  target_include_directories(platforms_win32_capture_bench PRIVATE ${W32_YUV_INCLUDE_DIR})
  target_link_libraries(platforms_win32_capture_bench PRIVATE ${W32_YUV_LIBRARY})
endif()
# The 1:1 call's audio paths against the recording stand-in of the core
# (built with the tests).
if(TARGET sonavi_win32 AND TARGET sonavi_core_fake)
  kestov_add_bench(NAME platforms_win32_call_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_call_bench.cpp
                   ${_w32_bench_heap} LIBS sonavi_win32 sonavi_core_fake)
endif()
# The conference's playout path with per-peer levels against the recording
# stand-in of the core (built with the tests).
if(TARGET sonavi_win32 AND TARGET sonavi_core_fake)
  kestov_add_bench(NAME platforms_win32_conference_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/platforms_win32_conference_bench.cpp
                   ${_w32_bench_heap} LIBS sonavi_win32 sonavi_core_fake)
endif()
