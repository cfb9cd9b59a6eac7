# Helpers shared by every folder's CMakeLists.txt.

# gw_library(NAME [DEPS lib...] [QT])
# A library made of every .cpp in the calling folder (an interface library while it has none).
function(gw_library name)
  cmake_parse_arguments(A "QT" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# gw_tests(NAME LABELS l... LINK lib... [SANITIZE thread] [THREAD_FILTER gtest-filter] [DIR dir])
# One GoogleTest executable of every .cpp in DIR (default: the calling folder); in the main build each
# test is a CTest test with the given labels, in the sanitizer builds each shard of the executable.
# Every test executable is part of the AddressSanitizer/UBSan build; the ThreadSanitizer build has
# only the executables marked SANITIZE thread (their tests start threads).
function(gw_tests name)
  cmake_parse_arguments(A "" "DIR;THREAD_FILTER" "LABELS;LINK;SANITIZE" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(GW_SANITIZE STREQUAL "thread" AND NOT "thread" IN_LIST A_SANITIZE)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Every test program runs in a temporary station folder of its own (tests/support).
  set(station_check ${PROJECT_SOURCE_DIR}/tests/support/TempStationFolder.cpp)
  set_source_files_properties(${station_check} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  add_executable(${name} ${srcs} ${station_check})
  target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    GW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" GW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(env "QT_QPA_PLATFORM=offscreen")
  if(GW_SANITIZE STREQUAL "thread")
    # Every drive command allocates a 64 KiB request block; above the default threshold (64 KiB of
    # shadow) ThreadSanitizer remaps the block's shadow at each allocation, which makes a page scan
    # through the command layer eight times slower than clearing it. Blocks up to 128 KiB are cleared;
    # larger ones (the volume readers' cluster buffers) are still cheaper to remap.
    list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:clear_shadow_mmap_threshold=524288")
    # THREAD_FILTER (a gtest filter) leaves out of the ThreadSanitizer run the tests that add no
    # threading beyond what the kept ones do and cost many minutes there.
    if(A_THREAD_FILTER)
      list(APPEND env "GTEST_FILTER=${A_THREAD_FILTER}")
    endif()
  endif()
  if(NOT GW_SANITIZE STREQUAL "")
    # A sanitized process takes about half a second of processor time to start, longer than most
    # tests take: the sanitizer builds run each executable whole, in GW_TEST_SHARDS shards that CTest
    # runs in parallel, instead of one process per test.
    math(EXPR last "${GW_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}/${shard} COMMAND ${name})
      set_tests_properties(${name}/${shard} PROPERTIES LABELS "${A_LABELS}"
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${GW_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    add_dependencies(gw_sanitized ${name})
    return()
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
  # A list of labels (or of environment settings) does not survive the discovery script's PROPERTIES;
  # set them on the discovered tests.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\" ENVIRONMENT \"${env}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  add_dependencies(gw_sanitized ${name})
endfunction()

# gw_fuzzer(NAME SOURCE file LINK lib...)
function(gw_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE" "LINK" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  target_compile_options(${name} PRIVATE -O2)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(gw_fuzzers ${name})
endfunction()
