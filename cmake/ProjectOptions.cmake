# Warnings and sanitizers for every target of the project, in one place.
#   PONTIVA_WERROR      treat warnings as errors (on in CI)
#   PONTIVA_SANITIZER   "" | "address" (ASan+UBSan) | "thread" (TSan)
#   PONTIVA_BUILD_FUZZ  adds -fsanitize=fuzzer-no-link so libraries can be linked into fuzz targets
option(PONTIVA_WERROR "Treat warnings as errors" OFF)
set(PONTIVA_SANITIZER "" CACHE STRING "Sanitizer build: empty, address or thread")

function(pontiva_project_options)
    add_compile_options(-Wall -Wextra -Wpedantic)
    # COM interfaces have no virtual destructor by design (Release ends an object): on Windows the
    # warning would fire on every class that implements one.
    if(NOT WIN32)
        add_compile_options(-Wnon-virtual-dtor)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wshadow=local)
    endif()
    if(PONTIVA_WERROR)
        add_compile_options(-Werror)
    endif()
    if(PONTIVA_SANITIZER STREQUAL "address")
        add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
    elseif(PONTIVA_SANITIZER STREQUAL "thread")
        add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
        add_link_options(-fsanitize=thread)
    elseif(NOT PONTIVA_SANITIZER STREQUAL "")
        message(FATAL_ERROR "PONTIVA_SANITIZER must be empty, address or thread")
    endif()
    if(PONTIVA_BUILD_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    endif()
endfunction()

pontiva_project_options()

# pontiva_add_test(NAME SOURCES... LIBS... [WINE_ARGS...]): a GoogleTest executable registered with
# CTest (for Windows, one test run under Wine with WINE_ARGS: cmake/WindowsBuild.cmake).
function(pontiva_add_test name)
    # RESOURCE_LOCK: tests that share something of the system (a registered class) run one at a time.
    cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;WINE_ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(lock)
    if(T_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    if(CMAKE_CROSSCOMPILING)
        # Under Wine one test per program: listing the cases would need the prefix at build time.
        pontiva_utf8_code_page(${name})
        pontiva_add_wine_test(NAME ${name} COMMAND ${name} ${T_WINE_ARGS} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
        if(lock)
            set_tests_properties(${name} PROPERTIES ${lock})
        endif()
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ${lock})
    endif()
endfunction()
