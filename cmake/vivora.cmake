# vivora_test(NAME <target> LABEL <area> SOURCES <files...> [LIBS <libs...>])
# One GoogleTest program per call; every test in it carries the area label so
# `ctest -L <area>` runs it.
function(vivora_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(SANITIZE STREQUAL "address")
    list(APPEND T_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  if(T_ENV)
    # Run (and list) the tests through `cmake -E env` so every variable reaches
    # them, test discovery included; a test property would keep only the first.
    set_target_properties(${T_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# vivora_fuzz(NAME <target> SOURCES <files...> [LIBS <libs...>])
# libFuzzer targets (clang, -DVIVORA_FUZZ=ON).
function(vivora_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()

# vivora_fuzz_replay(NAME <fuzz target> LABEL <area> [LIBS <libs...>])
# A test of the area that replays fuzz/regressions/<fuzz target>/ through the
# target's entry point with the ordinary compiler, so the inputs that once
# made it fail are run by every build, the sanitizer builds included.
function(vivora_fuzz_replay)
  cmake_parse_arguments(R "" "NAME;LABEL" "LIBS" ${ARGN})
  vivora_test(NAME ${R_LABEL}_${R_NAME}_replay LABEL ${R_LABEL}
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/${R_NAME}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_test.cpp LIBS ${R_LIBS})
  target_compile_definitions(${R_LABEL}_${R_NAME}_replay PRIVATE
    FUZZ_REGRESSIONS_DIR="${PROJECT_SOURCE_DIR}/fuzz/regressions/${R_NAME}")
endfunction()
