# tessel_library(name SOURCES ... DEPS ...): one static library per folder.
function(tessel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# tessel_tests(name SOURCES ... DEPS ... [LABELS ...] [RESOURCE_LOCK ...]): a GoogleTest
# executable whose tests CTest discovers one by one. The shared main gives each run a fresh HOME.
# RESOURCE_LOCK names what its tests hold exclusively (for example "port-42372", a fixed port).
# QT takes the Qt test main instead (app/shell/testing): offscreen, with one QApplication.
function(tessel_tests name)
  cmake_parse_arguments(T "QT" "" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(test_main tessel_test_main)
  if(T_QT)
    set(test_main tessel_qt_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${test_main} GTest::gtest GTest::gmock)
  set(props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# tessel_hooked_library(name ORIGINAL lib): the test-only twin of the library `lib`, defined in the
# same folder, built from the same sources with the fault hooks compiled in (faulthooks, which
# brings TESSEL_FAULT_HOOKS). It links what `lib` links, each library that already has a twin
# `<dep>_hooked` replaced by that twin; call it after `lib` has all its dependencies.
function(tessel_hooked_library name)
  cmake_parse_arguments(H "" "ORIGINAL" "" ${ARGN})
  get_target_property(sources ${H_ORIGINAL} SOURCES)
  get_target_property(deps ${H_ORIGINAL} LINK_LIBRARIES)
  set(hooked_deps faulthooks)
  foreach(dep IN LISTS deps)
    if(TARGET ${dep}_hooked)
      list(APPEND hooked_deps ${dep}_hooked)
    else()
      list(APPEND hooked_deps ${dep})
    endif()
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${hooked_deps})
endfunction()
