# One test executable per package folder under tests/: every *_test.cpp in
# tests/<package>/ (nested folders use '_' in the target name).
find_package(GTest REQUIRED)
find_package(ZLIB REQUIRED)  # tests/support/tls_server.hpp gzips answers
include(GoogleTest)

file(GLOB_RECURSE TUCANO_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
set(TUCANO_TEST_PACKAGES "")
foreach(f ${TUCANO_TEST_FILES})
  get_filename_component(dir ${f} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
  list(APPEND TUCANO_TEST_PACKAGES ${rel})
endforeach()
list(REMOVE_DUPLICATES TUCANO_TEST_PACKAGES)

foreach(pkg ${TUCANO_TEST_PACKAGES})
  string(REPLACE "/" "_" name "test_${pkg}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${pkg}/*.cpp)
  # Every test executable carries the sanitizer build's leak suppressions.
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The test code itself is compiled without optimisation (the library under test keeps the
  # build's flags): optimising the test files doubled their compile time and bought nothing.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE tucano_lib PkgConfig::HTTPLIB GTest::gtest GTest::gtest_main GTest::gmock ZLIB::ZLIB)
  target_compile_definitions(${name} PRIVATE
    TUCANO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TUCANO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TUCANO_EXE="$<TARGET_FILE:tucano>"
    TUCANO_SEFAZ_LOCAL_EXE="$<TARGET_FILE:sefaz-local>")
  add_dependencies(${name} tucano sefaz-local)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
