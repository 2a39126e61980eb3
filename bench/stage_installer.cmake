# Stage installer benchmarks: writing the archive resource from the mapped
# program, and expanding the setup program's cabinet.
if(TARGET stage_installer_core)
  kestov_add_bench(NAME stage_installer_payload_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/stage_installer_payload_bench.cpp
                   LIBS stage_installer_core)
  kestov_add_bench(NAME stage_installer_cabinet_bench
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/stage_installer_cabinet_bench.cpp
                   LIBS stage_installer_core)
endif()
