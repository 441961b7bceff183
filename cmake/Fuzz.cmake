# libFuzzer targets (clang only): one per input reader, the HTTP form parser and the template parser, each a fuzz/<name>.cpp, built
# with AddressSanitizer and UndefinedBehaviorSanitizer from just the sources the readers
# need. Configure a separate tree:
#   CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DTUCANO_FUZZ=ON \
#     -DTUCANO_TESTS=OFF -DTUCANO_BENCH=OFF
#   cmake --build build-fuzz --target fuzz
# Run one: build-fuzz/fuzz_ln4 fuzz/corpus/ln4 -dict=fuzz/ln4.dict -max_total_time=300
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TUCANO_FUZZ precisa do clang (CC=clang-16 CXX=clang++-16)")
endif()

file(GLOB TUCANO_FUZZ_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/converter/ln4/*.cpp
  ${CMAKE_SOURCE_DIR}/src/converter/json/*.cpp
  ${CMAKE_SOURCE_DIR}/src/parser/*.cpp
  ${CMAKE_SOURCE_DIR}/src/receipt/template/*.cpp
  ${CMAKE_SOURCE_DIR}/src/model/*.cpp
  ${CMAKE_SOURCE_DIR}/src/core/*.cpp)
list(APPEND TUCANO_FUZZ_SOURCES
  ${CMAKE_SOURCE_DIR}/src/function/access_key.cpp
  ${CMAKE_SOURCE_DIR}/src/function/arquivo_json.cpp
  ${CMAKE_SOURCE_DIR}/src/function/codigos.cpp
  ${CMAKE_SOURCE_DIR}/src/function/data_atual.cpp
  ${CMAKE_SOURCE_DIR}/src/function/minify_xml.cpp
  ${CMAKE_SOURCE_DIR}/src/views/api/form_parse.cpp
  ${CMAKE_SOURCE_DIR}/src/views/api/http.cpp)

# libstdc++ 12's <expected> is gated on the concepts feature level that clang 16 reports
# one step lower; raising the macro is enough for clang 16 to compile it.
set(TUCANO_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
set(TUCANO_FUZZ_DEFS __cpp_concepts=202002L)

add_library(tucano_fuzz_lib STATIC ${TUCANO_FUZZ_SOURCES})
target_include_directories(tucano_fuzz_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(tucano_fuzz_lib PUBLIC ${TUCANO_FUZZ_FLAGS} -fsanitize=fuzzer-no-link -Wno-macro-redefined)
target_compile_definitions(tucano_fuzz_lib PUBLIC ${TUCANO_FUZZ_DEFS})
target_link_libraries(tucano_fuzz_lib PUBLIC LibXml2::LibXml2 nlohmann_json::nlohmann_json fmt::fmt)

add_custom_target(fuzz)
file(GLOB TUCANO_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
foreach(f ${TUCANO_FUZZ_TARGETS})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_link_libraries(${name} PRIVATE tucano_fuzz_lib)
  target_link_options(${name} PRIVATE ${TUCANO_FUZZ_FLAGS} -fsanitize=fuzzer)
  add_dependencies(fuzz ${name})
endforeach()
