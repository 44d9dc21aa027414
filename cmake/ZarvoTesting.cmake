# Test helpers. Every test runs headless in a home of its own, made fresh under /tmp for each run
# (tests/support/private_home.sh): settings, the data folder, the credential store and the Unix sockets of
# one test never meet another's or an earlier run's, tests can run in parallel, and socket paths stay short
# wherever the build tree lies. Included once GoogleTest has been found (top-level CMakeLists.txt).

# The GoogleTest entry point with a QApplication, compiled once for every test binary.
add_library(zarvo_gtest_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/gtest_qt_main.cpp)
target_link_libraries(zarvo_gtest_main PUBLIC GTest::gtest Qt6::Widgets)

# The command prefix that runs a test program in its private home.
set(ZARVO_TEST_LAUNCHER sh ${CMAKE_SOURCE_DIR}/tests/support/private_home.sh)

# zarvo_add_test_command(name COMMAND program [args...]): a CTest test of `program` in a private home.
function(zarvo_add_test_command name)
  cmake_parse_arguments(T "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${ZARVO_TEST_LAUNCHER} ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# zarvo_add_keyring_test_command(name STATE unlocked|prompt COMMAND program [args...]): a CTest test of
# `program` in a private home, inside a private session bus with gnome-keyring in the given state:
#   unlocked  a keyring unlocked with a known password, as after a desktop login.
#   unlocked-display  the same, with a display (Xvfb) where the keyring's prompts show, and nobody answers.
#   prompt    no keyring yet, and a display (Xvfb) for the keyring's prompts: the first write asks for the
#             new keyring's password, and nobody answers.
function(zarvo_add_keyring_test_command name)
  cmake_parse_arguments(T "" "STATE" "COMMAND" ${ARGN})
  # Lines, not ";", separate the shell's commands: a ";" would split the argument as a CMake list.
  if(T_STATE STREQUAL "unlocked")
    zarvo_add_test_command(${name}
      COMMAND dbus-run-session -- sh -c
              "printf %s test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null\nexec \"$0\" \"$@\""
              ${T_COMMAND})
  elseif(T_STATE STREQUAL "unlocked-display")
    zarvo_add_test_command(${name}
      COMMAND xvfb-run -a dbus-run-session -- sh -c
              "printf %s test-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null\nexec \"$0\" \"$@\""
              ${T_COMMAND})
  elseif(T_STATE STREQUAL "prompt")
    zarvo_add_test_command(${name}
      COMMAND xvfb-run -a dbus-run-session -- sh -c
              "gnome-keyring-daemon --start --components=secrets >/dev/null\nexec \"$0\" \"$@\""
              ${T_COMMAND})
  else()
    message(FATAL_ERROR "unknown keyring state '${T_STATE}'")
  endif()
endfunction()

# zarvo_add_test(name SOURCES ... [LIBS ...] [KEYRING] [QTEST] [ARGS ...])
#   GoogleTest binary (with a QApplication) unless QTEST is given, which makes a Qt Test binary.
#   KEYRING runs the binary inside a private session bus with an unlocked keyring. ARGS are the program's.
function(zarvo_add_test name)
  cmake_parse_arguments(T "KEYRING;QTEST" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(T_QTEST)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE zarvo_gtest_main GTest::gtest GTest::gmock Qt6::Widgets Qt6::Test ${T_LIBS})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(T_KEYRING)
    zarvo_add_keyring_test_command(${name} STATE unlocked COMMAND $<TARGET_FILE:${name}> ${T_ARGS})
  else()
    zarvo_add_test_command(${name} COMMAND $<TARGET_FILE:${name}> ${T_ARGS})
  endif()
  if(T_TIMEOUT)
    zarvo_set_test_timeout(${name} ${T_TIMEOUT})
  endif()
endfunction()

# A test's time limit in seconds as measured in the normal build; the sanitizer build runs about three
# times slower and gets three times as long.
function(zarvo_set_test_timeout name seconds)
  if(ZARVO_SANITIZERS)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds})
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

# zarvo_add_fuzzer(name SOURCES ... [LIBS ...] [INCLUDES ...] [DICT file] SEEDS folder...)
#   A libFuzzer target, built only in the fuzzing build (ZARVO_FUZZERS, preset "fuzz") as part of the
#   target zarvo_fuzzers, and a CTest test of the same name (label "fuzz") that runs it briefly over its
#   seed folders (tests/support/run_fuzzer.sh), with the tokens of DICT among its mutations.
if(ZARVO_FUZZERS)
  add_custom_target(zarvo_fuzzers)
endif()
function(zarvo_add_fuzzer name)
  if(NOT ZARVO_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(T "" "DICT" "SOURCES;LIBS;INCLUDES;SEEDS" ${ARGN})
  set(dict)
  if(T_DICT)
    set(dict -dict=${T_DICT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests ${T_INCLUDES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  add_dependencies(zarvo_fuzzers ${name})
  zarvo_add_test_command(${name}
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/run_fuzzer.sh $<TARGET_FILE:${name}>
            ${CMAKE_CURRENT_BINARY_DIR}/${name}.out ${dict} ${T_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
  zarvo_set_test_timeout(${name} 300)
endfunction()
