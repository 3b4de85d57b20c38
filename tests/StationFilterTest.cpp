// The station's filter: the register model asked for every byte, and the
// filter's state each station's own.
#include "CaptureStation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tillscribe;
using test::TempDir;

constexpr int kEr650 = 1;
constexpr int kEr6500 = 5;

StationOptions OptionsFor(const TempDir &dir)
{
    StationOptions options;
    options.folder = dir.Folder();
    options.shortDate = [] { return std::string("12/9/2025"); };
    return options;
}

TEST(StationFilter, ModelAskedForEveryByte)
{
    TempDir dir;
    CaptureStation station(OptionsFor(dir));
    int model = -1;
    station.SetRegisterModel([&model] { return model; });
    station.StartNewCaptureFile();
    station.Receive("A"); // no model chosen: nothing shown
    model = kEr6500;
    station.Receive("B");
    EXPECT_EQ(station.Captured(), "B");
    EXPECT_EQ(station.Finish(), 0u);
}

// An escape run opened on one station's line hides nothing on another's.
TEST(StationFilter, EachStationHasItsOwnFilterState)
{
    TempDir first, second;
    CaptureStation one(OptionsFor(first));
    CaptureStation two(OptionsFor(second));
    one.SetRegisterModel([] { return kEr650; });
    two.SetRegisterModel([] { return kEr650; });
    one.StartNewCaptureFile();
    two.StartNewCaptureFile();
    one.Receive("\x1b");
    two.Receive("AB");
    one.Receive("ABiC");
    EXPECT_EQ(two.Captured(), "AB");
    EXPECT_EQ(one.Captured(), "C");
    EXPECT_EQ(one.Finish(), 0u);
    EXPECT_EQ(two.Finish(), 0u);
}

} // namespace
