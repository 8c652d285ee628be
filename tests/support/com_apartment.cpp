// Every test program that uses COM joins the multithreaded apartment before its tests, as Pontiva's
// start-up does: Windows' COM requires it (the other threads use the process's apartment), the
// Linux stand-in counts it.
#include <gtest/gtest.h>

#include "platform/com/com.h"

namespace {

class ComApartment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(com::SUCCEEDED(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED))); }
    void TearDown() override { com::CoUninitialize(); }
};

const auto* const g_apartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

}  // namespace
