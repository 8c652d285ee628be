# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake) and its tests under Wine.
#
# Every .exe runs through ${PONTIVA_WINE_RUN}, a wrapper in the build tree that uses the tree's own
# prefix (${PONTIVA_WINE_PREFIX}); it is the build's CMAKE_CROSSCOMPILING_EMULATOR, so
# add_test(COMMAND <target>) and pontiva_add_test run under Wine with nothing more said.
# The prefix is made by the test fixture "wine_prefix" (wine/prefix setup), which also starts one
# persistent wineserver for the run; the fixture's cleanup ends it (wine/prefix stop).
#
#   pontiva_add_wine_test(NAME name COMMAND cmd... [LABELS ...] [TIMEOUT s])
#       a test that needs the prefix: a Windows program (a target name runs under Wine), a script
#       that starts some, or a Linux program that talks to them
#   pontiva_wine_test_properties(test...)
#       gives tests made otherwise the prefix fixture and the environment Wine needs
#   pontiva_utf8_code_page(target)
#       makes UTF-8 the program's ANSI code page (a manifest): the test programs have it, so that the
#       code-page tests hold as on Linux; the product's programs keep the system's ANSI code page
find_program(PONTIVA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PONTIVA_WINE NAMES wine64 wine)
find_program(PONTIVA_WINESERVER NAMES wineserver PATHS /usr/lib/wine)
if(NOT PONTIVA_WINE OR NOT PONTIVA_WINESERVER)
    message(WARNING "Wine not found: the Windows programs build, but their tests cannot run (scripts/install-deps installs it)")
endif()
set(PONTIVA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
set(PONTIVA_WINE_FONTS /usr/share/wine/fonts CACHE PATH "The fonts copied into the prefix (Debian: fonts-wine)")

set(PONTIVA_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
set(PONTIVA_WINE_PREFIX ${PONTIVA_WINE_DIR}/prefix)
set(PONTIVA_WINE_RUN ${PONTIVA_WINE_DIR}/run)
set(PONTIVA_WINE_PREFIX_SCRIPT ${PONTIVA_WINE_DIR}/prefix.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh.in ${PONTIVA_WINE_RUN} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/wine-prefix.sh.in ${PONTIVA_WINE_PREFIX_SCRIPT} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PONTIVA_WINE_RUN})
endif()

# nlohmann-json is headers only, and Debian's serve any target; but /usr/include itself must not
# reach the cross compiler (its C library headers are the host's), so the package is offered from
# the build tree with only its own folder in view.
find_path(PONTIVA_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(PONTIVA_NLOHMANN_JSON_INCLUDE)
    set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${host_headers})
    file(CREATE_LINK ${PONTIVA_NLOHMANN_JSON_INCLUDE}/nlohmann ${host_headers}/nlohmann SYMBOLIC)
    set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json)
    file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfig.cmake
        "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
        "    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
        "    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})\n"
        "endif()\n")
    file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfigVersion.cmake
        "set(PACKAGE_VERSION 3.11)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()

enable_language(RC)
set(PONTIVA_UTF8_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/utf8-code-page.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/utf8-code-page.rc.in ${PONTIVA_WINE_DIR}/utf8-code-page.rc @ONLY)
function(pontiva_utf8_code_page target)
    target_sources(${target} PRIVATE ${PONTIVA_WINE_DIR}/utf8-code-page.rc)
endfunction()

# The Windows headers without their rarely used parts and without min/max macros, Windows 10's API;
# and the C library's reentrant time calls (localtime_r), which mingw-w64 offers when asked.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 _POSIX_THREAD_SAFE_FUNCTIONS)

# The environment of every test under Wine: the prefix, quiet Wine, no Mono or Gecko installer.
set(PONTIVA_WINE_TEST_ENVIRONMENT
    "WINEPREFIX=${PONTIVA_WINE_PREFIX}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "WINELOADER=${PONTIVA_WINE}"
    "WINESERVER=${PONTIVA_WINESERVER}"
    "PONTIVA_WINE_RUN=${PONTIVA_WINE_RUN}")

function(pontiva_wine_test_properties)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_prefix
        ENVIRONMENT "${PONTIVA_WINE_TEST_ENVIRONMENT}")
endfunction()

function(pontiva_add_wine_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    pontiva_wine_test_properties(${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "windows;${T_LABELS}")
endfunction()

# The fixture itself; call once, where tests are enabled.
function(pontiva_add_wine_prefix_fixture)
    add_test(NAME wine_prefix_setup COMMAND ${PONTIVA_WINE_PREFIX_SCRIPT} setup)
    add_test(NAME wine_prefix_stop COMMAND ${PONTIVA_WINE_PREFIX_SCRIPT} stop)
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300 LABELS windows)
    set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60 LABELS windows)
endfunction()
