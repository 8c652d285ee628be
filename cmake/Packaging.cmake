# The Debian package (cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr; see
# scripts/package): everything install() puts under the prefix, its dependencies from the shared
# libraries the programs link, the copyright file and the Debian changelog.

set(PONTIVA_PACKAGE_RELEASE 1)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pontiva)

install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${doc_dir})
# The time of the build (or of SOURCE_DATE_EPOCH, for reproducible builds).
string(TIMESTAMP PONTIVA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${PROJECT_BINARY_DIR}/package/changelog.Debian @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz
    COMMAND sh -c "\"$0\" -9nc changelog.Debian > changelog.Debian.gz" ${GZIP}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/package
    DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.Debian
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME pontiva)
set(CPACK_PACKAGE_VENDOR Wendricht)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pontiva developers <pontiva@wendricht.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between a source editor and the KESTRIX debugger")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pontiva connects a source editor to KESTRIX, a debugger application that
runs an embedded target, over a UDP remote-call protocol. The editor fires
debug requests (breakpoints, run, break, steps, values, watches, selection)
on the session bus; Pontiva turns each into remote calls, follows the
target, tells the editor whether it is running or where it halted,
reconnects silently when KESTRIX goes away and keeps a time-stamped log in
its window.
.
The package also holds pontiva-dap, a Debug Adapter Protocol front end for
editors that speak it, kestrix-sim, a KESTRIX simulator, ksx, remote calls
from a shell, and ec-standin, a stand-in editor on the session bus.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PONTIVA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window talks to the editor over the session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-session-bus | default-dbus-session-bus")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Only what install() says; the owner of every file is root.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
