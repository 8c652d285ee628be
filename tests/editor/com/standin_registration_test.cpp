// ec-standin.exe -RegServer and -UnregServer, as `reg query` sees the machine's part of the
// registry: the class with its server, its arguments and its type library, the type library, and both interfaces
// with the type library marshaller; all of it gone again after -UnregServer.
#include <gtest/gtest.h>

#include "tests/editor/com/com_process.h"

namespace {

using comtest::RegQuery;
using comtest::StandinProgram;

const std::wstring kClasses = L"HKEY_LOCAL_MACHINE\\Software\\Classes\\";
const std::wstring kClass = kClasses + L"CLSID\\{92709267-D876-4A0C-B4ED-70012FD169DE}";
const std::wstring kInterface = kClasses + L"Interface\\{0D465B6A-5F05-468D-9FA7-EA05E4586D41}";
const std::wstring kEvents = kClasses + L"Interface\\{A6AEB0C6-64FA-49A7-9907-6D0F8E39553D}";
const std::wstring kTypeLib = kClasses + L"TypeLib\\{D6AAD3B3-6D05-4CF9-9506-E26519CD5F3E}";

std::string Query(const std::wstring& key) {
    const comtest::ProcessResult result = RegQuery(L"\"" + key + L"\" /s");
    return result.finished && result.exitCode == 0 ? result.output : std::string();
}

TEST(StandinRegistration, RegServerWritesTheClassTheTypeLibraryAndBothInterfacesAndUnregServerRemovesThem) {
    const comtest::ProcessResult reg = comtest::Run(L"\"" + StandinProgram() + L"\" --stay -RegServer");
    ASSERT_TRUE(reg.finished);
    ASSERT_EQ(reg.exitCode, 0u) << reg.output;

    // The server is the program alone; the options before the switch stand beside it, since COM
    // under Wine reads only 260 characters of a server's command.
    const std::string server = Query(kClass + L"\\LocalServer32");
    EXPECT_NE(server.find("ec-standin.exe"), std::string::npos) << server;
    EXPECT_EQ(server.find("--stay"), std::string::npos) << server;
    EXPECT_EQ(server.find("RegServer"), std::string::npos) << server;
    const comtest::ProcessResult arguments = RegQuery(L"\"" + kClass + L"\" /v Arguments");
    EXPECT_NE(arguments.output.find("REG_MULTI_SZ"), std::string::npos) << arguments.output;
    EXPECT_NE(arguments.output.find("--stay"), std::string::npos) << arguments.output;
    EXPECT_EQ(arguments.output.find("RegServer"), std::string::npos) << arguments.output;
    EXPECT_NE(Query(kClass + L"\\TypeLib").find("{D6AAD3B3-6D05-4CF9-9506-E26519CD5F3E}"), std::string::npos);
    EXPECT_NE(Query(kTypeLib).find("ec-standin.tlb"), std::string::npos) << Query(kTypeLib);
    // The type library marshaller carries IEcDebug (PSOAInterface) and the events (PSDispatch).
    EXPECT_NE(Query(kInterface).find("{00020424-0000-0000-C000-000000000046}"), std::string::npos) << Query(kInterface);
    EXPECT_NE(Query(kEvents).find("{00020420-0000-0000-C000-000000000046}"), std::string::npos) << Query(kEvents);

    const comtest::ProcessResult unreg = comtest::Run(L"\"" + StandinProgram() + L"\" -UnregServer");
    ASSERT_TRUE(unreg.finished);
    EXPECT_EQ(unreg.exitCode, 0u) << unreg.output;
    for (const std::wstring& key : {kClass, kInterface, kEvents, kTypeLib})
        EXPECT_EQ(comtest::QueryKey(L"\"" + key + L"\""), comtest::KeyState::Absent) << comtest::Narrow(key);
    EXPECT_EQ(comtest::QueryKey(L"\"" + kClasses + L"CLSID\""), comtest::KeyState::Present);
}

TEST(StandinRegistration, UnregServerWithoutARegistrationSucceeds) {
    const comtest::ProcessResult unreg = comtest::Run(L"\"" + StandinProgram() + L"\" -UnregServer");
    ASSERT_TRUE(unreg.finished);
    EXPECT_EQ(unreg.exitCode, 0u) << unreg.output;
}

}  // namespace
