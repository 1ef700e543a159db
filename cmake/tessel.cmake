# tessel_library(name SOURCES ... DEPS ...): one static library per folder.
function(tessel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# tessel_tests(name SOURCES ... DEPS ... [LABELS ...] [RESOURCE_LOCK ...]): a GoogleTest
# executable whose tests CTest discovers one by one. The shared main gives each run a fresh HOME.
# RESOURCE_LOCK names what its tests hold exclusively (for example "port-42372", a fixed port).
function(tessel_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} tessel_test_main GTest::gtest GTest::gmock)
  set(props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
