// The device dialog's list: telephony devices, then the ports that exist.
#include "DeviceDialog.h"
#include "DeviceNames.h"
#include "PtyPort.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tillscribe;

namespace {

class DeviceDialogTest : public ::testing::Test {
protected:
    // Both variables point into the per-test directory, and dosdevices starts empty, so each test
    // sees only the ports and modem list it creates itself.
    void SetUp() override
    {
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        std::filesystem::create_directories(dir / "wine/dosdevices");
    }
    test::TempDir dir;
};

TEST_F(DeviceDialogTest, ListsModemsThenExistingPortsAndPreselects)
{
    std::filesystem::create_directories(dir / "config/tillscribe");
    // The modem list mixes CRLF and LF line ends and has a section with an empty name, which the
    // test expects to be listed as "<noname>".
    test::WriteFile(dir / "config/tillscribe/modems.ini",
                    "[Office modem]\r\nPort=COM3\r\n\r\n[]\nPort=/dev/ttyUSB0\n");
    // COM12 and COM3 exist as pseudo-terminals, while com4 is a link to a missing target and must
    // not be listed.
    test::PtyPort com12(12), com3(3);
    std::filesystem::create_symlink(dir / "nowhere", dir / "wine/dosdevices/com4");

    DeviceDialog dialog;
    // With tmOff and port 12, the selection is expected to be made by port number, giving the
    // "Direct to COM12" caption.
    dialog.SetPreselection(tmOff, 12, "");
    dialog.BuildList();
    const QStringList entries = dialog.Entries();
    ASSERT_GE(entries.size(), 4);
    // Modems come first, in file order; the ports are only checked for presence, not for order.
    EXPECT_EQ(entries.mid(0, 2), (QStringList{"Office modem", "<noname>"}));
    EXPECT_TRUE(entries.contains("Direct to COM3"));
    EXPECT_TRUE(entries.contains("Direct to COM12"));
    EXPECT_FALSE(entries.contains("Direct to COM4"));
    EXPECT_EQ(dialog.SelectedName(), "Direct to COM12");
    EXPECT_EQ(DirectPortNumber(dialog.SelectedName().toStdString()), 12);

    DeviceDialog byName;
    byName.SetShowPorts(false);
    byName.SetPreselection(tmAuto, 0, "Office modem");
    byName.BuildList();
    EXPECT_EQ(byName.Entries(), (QStringList{"Office modem", "<noname>"}));
    EXPECT_EQ(byName.SelectedName(), "Office modem");

    DeviceDialog unknown;
    // A modem name that is not in the list falls back to the first entry instead of leaving the
    // selection empty.
    unknown.SetPreselection(tmAuto, 0, "Gone modem");
    unknown.BuildList();
    EXPECT_EQ(unknown.SelectedName(), "Office modem"); // the first entry
}

TEST_F(DeviceDialogTest, NoModemListNoPortsGivesEmptyName)
{
    // With no modem list and ports hidden, the list is empty and the selected name is an empty
    // string rather than an entry.
    DeviceDialog dialog;
    dialog.SetShowPorts(false);
    dialog.BuildList();
    EXPECT_TRUE(dialog.Entries().isEmpty());
    EXPECT_EQ(dialog.SelectedName(), "");
}

} // namespace
