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

# gw_tests(NAME LABELS l... LINK lib... [SANITIZE thread] [THREAD_FILTER gtest-filter] [X11 gtest-filter]
#          [SHARDS n [gtest-filter n]...] [X11_SHARDS n] [COST seconds] [DIR dir])
# One GoogleTest executable of every .cpp in DIR (default: the calling folder); in the main build each
# test is a CTest test with the given labels, in the sanitizer builds each shard of the executable.
# Every test executable is part of the AddressSanitizer/UBSan build; the ThreadSanitizer build has
# only the executables marked SANITIZE thread (their tests start threads).
# An executable that draws windows (LINK platform_qt) also runs a second time on an X server of its
# own (cmake/xvfb-test.sh: Xvfb, Qt's xcb platform), as the CTest test NAME/x11 labelled x11: the
# tests whose suite or name holds "X11", and those X11 names (a gtest filter). Not under
# ThreadSanitizer, which does not follow Qt's painting threads. X11_SHARDS n splits that run into
# the tests NAME/x11/0 to n-1, each on its own X server.
# SHARDS and COST shape the sanitizer builds' runs: SHARDS n runs the executable in n processes
# (GW_TEST_SHARDS when not given), and each gtest-filter n after it runs the tests that filter names
# (positive patterns only) in n processes of their own, numbered before the others; COST is about the
# seconds one shard takes under AddressSanitizer, so that CTest starts the long shards first. Choose
# the counts so that the shards take about as long as each other.
function(gw_tests name)
  cmake_parse_arguments(A "" "DIR;THREAD_FILTER;X11;X11_SHARDS;COST" "LABELS;LINK;SANITIZE;SHARDS" ${ARGN})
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
  endif()
  # The X11 run starts once the executable's other tests have run (DEPENDS orders, it requires
  # nothing): both save the same screenshots.
  set(x11 OFF)
  if(NOT GW_SANITIZE STREQUAL "thread" AND ("platform_qt" IN_LIST A_LINK OR A_X11))
    set(x11 ON)
    set(x11_filter "*X11*")
    if(A_X11)
      string(APPEND x11_filter ":${A_X11}")
    endif()
    set(x11_command bash ${PROJECT_SOURCE_DIR}/cmake/xvfb-test.sh $<TARGET_FILE:${name}>)
    set(x11_env "QT_QPA_PLATFORM=xcb;GTEST_FILTER=${x11_filter}")
    if(GW_SANITIZE STREQUAL "address")
      list(APPEND x11_env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    endif()
    # Its tests: NAME/x11, or NAME/x11/0 to n-1, each with its settings (joined by "|").
    string(REPLACE ";" "|" x11_env "${x11_env}")
    set(x11_tests ${name}/x11)
    set(x11_envs "${x11_env}")
    if(A_X11_SHARDS GREATER 1)
      set(x11_tests "")
      set(x11_envs "")
      math(EXPR last "${A_X11_SHARDS} - 1")
      foreach(shard RANGE ${last})
        list(APPEND x11_tests ${name}/x11/${shard})
        list(APPEND x11_envs "${x11_env}|GTEST_TOTAL_SHARDS=${A_X11_SHARDS}|GTEST_SHARD_INDEX=${shard}")
      endforeach()
    endif()
  endif()
  if(NOT GW_SANITIZE STREQUAL "")
    # A sanitized process takes about half a second of processor time to start, longer than most
    # tests take: the sanitizer builds run each executable whole, in shards (GoogleTest's sharding)
    # that CTest runs in parallel, instead of one process per test. GoogleTest deals the tests out
    # to the shards in turn, so an executable whose few longest tests take a minute each (a station
    # producing sixteen drives) names them in a group of shards of their own: two in one shard would
    # double it, and the shards would near CTest's time-out on a loaded machine.
    set(spec ${A_SHARDS})
    if(NOT spec)
      set(spec ${GW_TEST_SHARDS})
    endif()
    list(POP_FRONT spec others)
    # THREAD_FILTER (negative gtest patterns) leaves out of the ThreadSanitizer run the tests that add
    # no threading beyond what the kept ones do and cost many minutes there.
    set(left_out "")
    if(GW_SANITIZE STREQUAL "thread" AND A_THREAD_FILTER)
      if(NOT A_THREAD_FILTER MATCHES "^-")
        message(FATAL_ERROR "${name}: THREAD_FILTER holds negative patterns only (-Suite.Test:...)")
      endif()
      string(SUBSTRING "${A_THREAD_FILTER}" 1 -1 left_out)
    endif()
    set(exclude "")
    if(left_out)
      set(exclude "-${left_out}")
    endif()
    # Each group as "filter|count"; the tests no group names last, in the first count's shards.
    set(groups "")
    set(grouped "")
    while(spec)
      list(POP_FRONT spec filter count)
      if(NOT filter MATCHES "^[^-]+$" OR NOT count MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "${name}: SHARDS n [gtest-filter n]..., the filters of positive patterns only")
      endif()
      list(APPEND groups "${filter}${exclude}|${count}")
      list(APPEND grouped "${filter}")
    endwhile()
    list(APPEND grouped ${left_out})
    list(JOIN grouped ":" exclude)
    if(exclude)
      set(exclude "-${exclude}")
    endif()
    list(APPEND groups "*${exclude}|${others}")
    set(index 0)
    set(shards "")
    foreach(group IN LISTS groups)
      string(REPLACE "|" ";" group "${group}")
      list(GET group 0 filter)
      list(GET group 1 count)
      math(EXPR last "${count} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}/${index} COMMAND ${name})
        set_tests_properties(${name}/${index} PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT
          "${env};GTEST_FILTER=${filter};GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${shard}")
        list(APPEND shards ${name}/${index})
        math(EXPR index "${index} + 1")
      endforeach()
    endforeach()
    if(x11)
      foreach(test x11_settings IN ZIP_LISTS x11_tests x11_envs)
        string(REPLACE "|" ";" x11_settings "${x11_settings}")
        add_test(NAME ${test} COMMAND ${x11_command})
        set_tests_properties(${test} PROPERTIES LABELS "${A_LABELS};x11" SKIP_RETURN_CODE 77
          ENVIRONMENT "${x11_settings}" DEPENDS "${shards}")
      endforeach()
      list(APPEND shards ${x11_tests})
    endif()
    # COST (seconds) lets CTest start the long shards first; it is 0 for the others.
    if(A_COST)
      set_tests_properties(${shards} PROPERTIES COST ${A_COST})
    endif()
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
  if(x11)
    # Made where the discovered tests are known, so that it can follow them.
    set(x11_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_x11.cmake")
    list(JOIN x11_command "\" \"" x11_args)
    set(content "")
    foreach(test x11_settings IN ZIP_LISTS x11_tests x11_envs)
      string(REPLACE "|" ";" x11_settings "${x11_settings}")
      string(APPEND content "add_test(${test} \"${x11_args}\")\nset_tests_properties(${test} PROPERTIES LABELS \"${A_LABELS};x11\" SKIP_RETURN_CODE 77 ENVIRONMENT \"${x11_settings}\" DEPENDS \"\${${name}_TESTS}\")\n")
    endforeach()
    file(GENERATE OUTPUT "${x11_script}" CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${x11_script}")
  endif()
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
