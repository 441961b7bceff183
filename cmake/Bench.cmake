# Each bench/*.cpp is one Google Benchmark program.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  # `benchmarks` builds them all.
  add_custom_target(benchmarks)
  file(GLOB TUCANO_BENCH_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(f ${TUCANO_BENCH_FILES})
    get_filename_component(name ${f} NAME_WE)
    add_executable(bench_${name} ${f})
    add_dependencies(benchmarks bench_${name})
    target_link_libraries(bench_${name} PRIVATE tucano_lib PkgConfig::HTTPLIB benchmark::benchmark)
    target_compile_definitions(bench_${name} PRIVATE TUCANO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
