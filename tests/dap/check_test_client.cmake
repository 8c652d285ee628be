# Fails, saying how to mend it, when the Debug Adapter Protocol's test client is not in DEST (a
# folder of the build tree). scripts/test installs it before the tests run.
# Run with: cmake -DDEST=... -P check_test_client.cmake
if(NOT EXISTS "${DEST}/node_modules/@vscode/debugadapter-testsupport/package.json")
    message(FATAL_ERROR "the DAP test client is not installed in ${DEST}: run scripts/install-dap-test-client "
                        "with this build folder (scripts/test does)")
endif()
