# Warnings on for every target of the project; errors where we build every day (the debug
# and sanitizer presets). The release presets leave KOV_WERROR off: a newer compiler on a
# user's machine must not break the main command, and CI fails on any printed warning instead.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A local hiding another local or a parameter (clang has no such narrow group).
    add_compile_options(-Wshadow=local)
endif()
if(KOV_WERROR)
    add_compile_options(-Werror)
endif()
# GCC 12 reports -Wrestrict inside libstdc++'s own char_traits::copy once it inlines at
# -O2/-O3 whenever a short literal is assigned to, or prepended to, a std::string (GCC bug
# 105329, fixed in later releases). The warning is about the library, not about our code, and
# appears wherever that common pattern does, so it is off for that compiler in optimised
# builds only; debug builds (and other compilers) keep it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>")
endif()
if(KOV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

set(KOV_TEST_ENVIRONMENT_SOURCE ${CMAKE_CURRENT_LIST_DIR}/test_environment.cpp)

# Adds a GoogleTest executable and registers its tests with CTest.
#   kov_add_test(NAME name SOURCES ... LIBS ... [LABELS label] [TIMEOUT seconds] [WHOLE])
# One label per binary: gtest_discover_tests splits a list given in PROPERTIES.
# Every test binary starts with QT_QPA_PLATFORM=offscreen, KOV_SOURCE_DIR and KOV_BINARY_DIR
# set (test_environment.cpp). Discovery runs at test time, not at build time. WHOLE registers
# the binary as one CTest test instead of one per case: for suites that share something
# costly to start (a database server) across their cases.
function(kov_add_test)
    cmake_parse_arguments(T "WHOLE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES} ${KOV_TEST_ENVIRONMENT_SOURCE})
    target_compile_definitions(${T_NAME} PRIVATE KOV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                 KOV_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(T_WHOLE)
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                                                  ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        return()
    endif()
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
