# Installs the Debug Adapter Protocol's test client from the npm registry into DEST (a folder of
# the build tree), unless it is there already. Run with: cmake -DNPM=... -DDEST=... -DPACKAGE=... -P
if(EXISTS "${DEST}/node_modules/@vscode/debugadapter-testsupport/package.json")
    return()
endif()
file(MAKE_DIRECTORY "${DEST}")
execute_process(
    COMMAND "${NPM}" install --no-save --no-audit --no-fund --no-package-lock --prefix "${DEST}" "${PACKAGE}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm install ${PACKAGE} failed (${result})")
endif()
