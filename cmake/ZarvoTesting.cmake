# Test helpers. Every test runs headless with its own HOME and XDG folders, so settings, the data folder
# and the credential store of one test never meet another's, and tests can run in parallel.
find_package(GTest REQUIRED)

# The GoogleTest entry point with a QApplication, compiled once for every test binary.
add_library(zarvo_gtest_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/gtest_qt_main.cpp)
target_link_libraries(zarvo_gtest_main PUBLIC GTest::gtest Qt6::Widgets)

function(_zarvo_test_env name out)
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  set(${out}
      "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;XDG_RUNTIME_DIR=${home}/run;ZARVO_TEST_HOME=${home}"
      PARENT_SCOPE)
endfunction()

# zarvo_add_test(name SOURCES ... [LIBS ...] [KEYRING] [QTEST])
#   GoogleTest binary (with a QApplication) unless QTEST is given, which makes a Qt Test binary.
#   KEYRING runs the binary inside a private session bus with an unlocked keyring.
function(zarvo_add_test name)
  cmake_parse_arguments(T "KEYRING;QTEST" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_QTEST)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE zarvo_gtest_main GTest::gtest GTest::gmock Qt6::Widgets Qt6::Test ${T_LIBS})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(T_KEYRING)
    add_test(NAME ${name}
             COMMAND dbus-run-session -- sh -c
                     "printf %s test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$0\""
                     $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  _zarvo_test_env(${name} env)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/${name}/run)
endfunction()

# Adds every sub-folder of the current test folder that has a CMakeLists.txt (folders mirror the sources).
function(zarvo_add_test_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
