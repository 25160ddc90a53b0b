# velmora_library(<target> SOURCES ... [DEPS ...])
#   A package library; sources are relative to the calling folder and headers
#   are included by their path from the repository root ("common/web/ctx.h").
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velmora_test(<target> SOURCES ... [DEPS ...] [LABELS kind] [LOCKS peer])
#   A GoogleTest suite; each test case becomes its own ctest entry, labelled
#   "<kind>:<target>" (kind: unit unless given), so `ctest -L '^integration:'`
#   picks a kind and `ctest -L ':db_'` suites by name. LOCKS names shared peers
#   (such as "postgres") whose tests must not run at the same time.
function(velmora_test name)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABELS" "SOURCES;DEPS;LOCKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # One value per property: the discovery script splits PROPERTIES on every
  # separator, so a list or an empty value would shift the pairs.
  set(properties LABELS "${ARG_LABELS}:${name}" TIMEOUT 300)
  list(LENGTH ARG_LOCKS lock_count)
  if(lock_count GREATER 1)
    message(FATAL_ERROR "velmora_test(${name}): one lock at most, for the reason above")
  elseif(lock_count EQUAL 1)
    list(APPEND properties RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${properties})
endfunction()
