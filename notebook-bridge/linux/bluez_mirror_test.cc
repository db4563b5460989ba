/*
 * Checks the mirror with plain property values and no bus: one test takes a small object tree
 * through adding, changing, removing and clearing, and the others cover flag bits and peripheral
 * identifiers. The object test is one sequence, so each expectation depends on the steps before
 * it.
 */
#include "notebook-bridge/linux/bluez_mirror.h"

#include <gtest/gtest.h>

namespace notebook {
namespace {

// Each path builds on the one above, so the order of these definitions matters: within a file,
// such constants are initialized from top to bottom.
const std::string DEV = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01";
const std::string SVC = DEV + "/service000c";
const std::string CHR = SVC + "/char000d";

TEST(BluezMirror, FollowsObjectsAndTheirProperties) {
  BluezMirror mirror;
  // The higher path goes in first, so the expectation below fails if the choice followed insertion
  // order.
  mirror.add("/org/bluez/hci1", ADAPTER_INTERFACE,
             {.powered = false, .address = "00:00:00:00:00:02"});
  mirror.add("/org/bluez/hci0", ADAPTER_INTERFACE,
             {.powered = true, .address = "00:00:00:00:00:01"});
  ASSERT_TRUE(mirror.adapterPath());
  EXPECT_EQ(*mirror.adapterPath(), "/org/bluez/hci0");

  mirror.add(DEV, DEVICE_INTERFACE,
             {.address = "AA:BB:CC:DD:EE:01",
              .name = "Huion Note",
              .adapter = "/org/bluez/hci0",
              .connected = false});
  mirror.add(SVC, SERVICE_INTERFACE,
             {.uuid = "0000ffe0-0000-1000-8000-00805f9b34fb", .device = DEV});
  mirror.add(CHR, CHARACTERISTIC_INTERFACE,
             {.uuid = "0000ffe1-0000-1000-8000-00805f9b34fb",
              .service = SVC,
              .flags = std::vector<std::string>{"read", "notify"},
              .mtu = 247});

  mirror.change(DEV, DEVICE_INTERFACE, {.connected = true, .servicesResolved = true}, {});
  EXPECT_TRUE(mirror.device(DEV)->connected);
  EXPECT_EQ(mirror.device(DEV)->name, "Huion Note");  // untouched by a change that lacks it
  // The property set is empty here, so only the invalidated list can have cleared the name.
  mirror.change(DEV, DEVICE_INTERFACE, {}, {"Name"});
  EXPECT_EQ(mirror.device(DEV)->name, std::nullopt);

  auto services = mirror.servicesOf(DEV);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].second.uuid, Uuid::fromShort(0xFFE0));
  auto characteristics = mirror.characteristicsOf(SVC);
  ASSERT_EQ(characteristics.size(), 1u);
  // read is 0x02 and notify is 0x10, together 0x12.
  EXPECT_EQ(characteristics[0].second.properties, 0x12);
  EXPECT_EQ(characteristics[0].second.mtu, 247);
  EXPECT_EQ(mirror.deviceOfCharacteristic(CHR), DEV);

  // A change for an object never added is not a way to create one.
  mirror.change(DEV + "x", DEVICE_INTERFACE, {.connected = true}, {});
  EXPECT_EQ(mirror.device(DEV + "x"), nullptr);

  // The characteristic itself is still in the mirror; the lookup fails because its service, the
  // middle link, is gone.
  mirror.remove(SVC, SERVICE_INTERFACE);
  EXPECT_EQ(mirror.deviceOfCharacteristic(CHR), std::nullopt);
  mirror.clear();
  EXPECT_EQ(mirror.adapterPath(), nullptr);
  EXPECT_EQ(mirror.device(DEV), nullptr);
}

TEST(BluezMirror, FlagsBecomePropertyBits) {
  // The eight known flags each own one bit, so together they fill the byte.
  EXPECT_EQ(propertyBits({"broadcast", "read", "write-without-response", "write", "notify",
                          "indicate", "authenticated-signed-writes", "extended-properties"}),
            0xFF);
  // The last two flags have no bit in the table and must be passed over without disturbing
  // indicate.
  EXPECT_EQ(propertyBits({"indicate", "reliable-write", "secure-read"}), 0x20);
  EXPECT_EQ(propertyBits({}), 0);
}

TEST(PeripheralId, IsStableAndTellsDevicesAndAdaptersApart) {
  auto id = peripheralIdFor("00:1A:7D:DA:71:13", "C0:FF:EE:00:00:01");
  ASSERT_TRUE(id);
  // The first twelve digits are the device address, the next twelve the adapter's, and the last
  // eight the fixed mark.
  EXPECT_EQ(id->text(), "C0FFEE00-0001-001A-7DDA-71134E58425A");
  // Letter case in an address must not produce a second identifier for the same device.
  EXPECT_EQ(peripheralIdFor("00:1A:7D:DA:71:13", "c0:ff:ee:00:00:01"), id);
  EXPECT_NE(peripheralIdFor("00:1A:7D:DA:71:14", "C0:FF:EE:00:00:01"), id);
  // The first two fail on length, the third has 17 characters but the wrong separators, and the
  // last has a digit that is not hex.
  for (const char* bad : {"", "C0:FF:EE:00:00", "C0-FF-EE-00-00-01", "C0:FF:EE:00:00:0G"}) {
    EXPECT_EQ(peripheralIdFor("00:1A:7D:DA:71:13", bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace notebook
