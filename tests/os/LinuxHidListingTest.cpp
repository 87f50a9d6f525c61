/*
 * Checks how hidraw nodes are parsed, ordered, named and read on Linux, and how the platform
 * object lists and opens them. The text functions run over tables of inputs and expected results.
 * The functions that read sysfs are pointed at a small tree that a fixture builds in a temporary
 * folder for each test and removes afterwards, so they need no board. The platform tests at the
 * end use the machine's real /dev and /sys, and so assert just what holds whether or not a HID
 * device is plugged in.
 */
#include "os/LinuxHidListing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/HidapiPlatform.h"

namespace hidfw::hidraw {
namespace {

namespace fs = std::filesystem;

// The limit is on the value, not on the number of digits: 00001209 has eight digits and fits,
// while 00010000 is 65536, one more than sixteen bits hold. Signs, a 0x prefix, leading blanks,
// empty fields and a fourth field are refused, although number parsers such as strtoul let some of
// these through.
TEST(ParseHidId, AcceptsOnlyThreeHexFieldsThatFitSixteenBits) {
  struct Case {
    const char* text;
    std::optional<HidId> expected;
  };
  const Case cases[] = {
      {"0003:00001209:00000001", HidId{0x0003, 0x1209, 0x0001}},
      {"0005:0000abcd:0000EF01", HidId{0x0005, 0xABCD, 0xEF01}},
      {"18:FFFF:0", HidId{0x0018, 0xFFFF, 0x0000}},
      {"", std::nullopt},
      {"0003:00001209", std::nullopt},
      {"0003:00001209:00000001:00000000", std::nullopt},
      {"0003::00000001", std::nullopt},
      {"0003:00001209:", std::nullopt},
      {"0003:0000120G:00000001", std::nullopt},
      {"0x03:00001209:00000001", std::nullopt},
      {" 0003:00001209:00000001", std::nullopt},
      {"-003:00001209:00000001", std::nullopt},
      {"0003:00010000:00000001", std::nullopt},
      {"0003:00001209:FFFFFFFFFFFF", std::nullopt},
  };
  // The quotes make an empty text or a leading blank visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(parseHidId(c.text), c.expected) << '"' << c.text << '"';
}

// The ending is cut when it is "/input" followed by digits up to the end, at least one of them. It
// is cut once: "bt/input1/input2" keeps its first "/input1". Text without such an ending comes
// back unchanged.
TEST(PortFromPhys, DropsOnlyTheInterfaceAtTheEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"usb-0000:00:14.0-1.2/input0", "usb-0000:00:14.0-1.2"},
      {"usb-0000:00:14.0-1.2/input12", "usb-0000:00:14.0-1.2"},
      {"usb-0000:00:14.0-1.2", "usb-0000:00:14.0-1.2"},
      {"usb-0000:00:14.0-1.2/input", "usb-0000:00:14.0-1.2/input"},
      {"usb-0000:00:14.0-1.2/input0x", "usb-0000:00:14.0-1.2/input0x"},
      {"bt/input1/input2", "bt/input1"},
      {"", ""},
  };
  for (const auto& [phys, port] : cases) EXPECT_EQ(portFromPhys(phys), port) << phys;
}

// Compared as plain text, "/dev/hidraw10" would come before "/dev/hidraw2"; the key compares 10
// and 2 as numbers. Names without a number must still get a fixed place, so that the order does
// not depend on the order of the input.
TEST(ListingSortKey, OrdersNodesByNumberThenUnnumberedNamesLast) {
  std::vector<std::string> paths = {"/dev/hidraw10", "/dev/usb/hiddev0", "/dev/hidraw2",
                                    "/dev/hidraw0", "/dev/hidraw1", "/dev/hidrawX"};
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return listingSortKey(a) < listingSortKey(b);
  });
  const std::vector<std::string> expected = {"/dev/hidraw0", "/dev/hidraw1",     "/dev/hidraw2",
                                             "/dev/hidraw10", "/dev/hidrawX", "/dev/usb/hiddev0"};
  EXPECT_EQ(paths, expected);
}

// Worked example: U+1F50C less 0x10000 is 0xF50C. Its upper ten bits, 0x3D, added to 0xD800 give
// 0xD83D, and its lower ten bits, 0x10C, added to 0xDC00 give 0xDD0C. A lone surrogate or a value
// above 0x10FFFF becomes one U+FFFD, and the text after it is kept.
TEST(Utf16FromCodePoints, PairsAstralCodePointsAndReplacesInvalidOnes) {
  struct Case {
    std::u32string in;
    std::u16string out;
  };
  const Case cases[] = {
      {U"Board", u"Board"},
      {U"\u00e9\u20ac", u"\u00e9\u20ac"},
      {U"\U0001F50C", u"\xD83D\xDD0C"},
      {U"\U0010FFFF", u"\xDBFF\xDFFF"},
      {{char32_t{0xD800}, U'a'}, u"\uFFFDa"},
      {{char32_t{0xDFFF}}, u"\uFFFD"},
      {{char32_t{0x110000}}, u"\uFFFD"},
      {{char32_t{0xFFFFFFFF}}, u"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16FromCodePoints(c.in), c.out);
}

// Each test gets its own tree. Nodes are found under class/hidraw, and the devices they belong to
// lie under devices, joined by the node's "device" entry as in the kernel's sysfs.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hidfw-sysfs-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
    // call. If it fails, the fatal assertion ends SetUp, root_ stays empty and the test body does
    // not run.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Makes "device" a plain folder, not a link, which is enough for reading a descriptor. Empty
  // bytes still create the file, so a node with an empty descriptor differs from a node that is
  // missing.
  void addDescriptor(const std::string& node, const std::vector<std::uint8_t>& bytes) {
    const fs::path dir = root_ / "class" / "hidraw" / node / "device";
    fs::create_directories(dir);
    std::ofstream file(dir / "report_descriptor", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // A HID device `name` under `parent` (a path below devices/), with hidraw node `node` on it;
  // a node of that name that was there before is gone.
  void addHidNode(const std::string& node, const fs::path& parent,
                  const std::string& name = "0003:1209:0001.0001") {
    const fs::path hid = root_ / "devices" / parent / name;
    fs::create_directories(hid / "hidraw" / node);
    write(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:00001209:00000001\n");
    // remove_all deletes the old "device" link itself and does not follow it, so the earlier HID
    // device's folder stays under devices. Without this step, making the link again for a reused
    // node name would throw.
    fs::remove_all(root_ / "class" / "hidraw" / node);
    fs::create_directories(root_ / "class" / "hidraw" / node);
    // The last part of the link's target is the HID device's name, which is what hidDeviceName()
    // is expected to return for the node.
    fs::create_directory_symlink(hid, root_ / "class" / "hidraw" / node / "device");
  }

  // A USB board at devices/usb1/1-2 (its directory is returned), its interface 1-2:1.0 holding
  // the HID device; each string that is given gets its file, as the kernel writes it (with a line
  // break).
  std::string addUsbBoard(const std::string& node, const std::optional<std::string>& manufacturer,
                   const std::optional<std::string>& product,
                   const std::optional<std::string>& serial) {
    const fs::path usb = root_ / "devices" / "usb1" / "1-2";
    fs::create_directories(usb / "1-2:1.0");
    write(usb / "uevent", "MAJOR=189\nDEVTYPE=usb_device\nDRIVER=usb\n");
    write(usb / "1-2:1.0" / "uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\n");
    // The interface has no strings of its own, but a file of the name must not be taken for one.
    write(usb / "1-2:1.0" / "product", "not the board's\n");
    // No value leaves the file out, while an empty string writes a file holding just a line break.
    // The tests rely on both forms.
    if (manufacturer) write(usb / "manufacturer", *manufacturer + "\n");
    if (product) write(usb / "product", *product + "\n");
    if (serial) write(usb / "serial", *serial + "\n");
    addHidNode(node, fs::path("usb1") / "1-2" / "1-2:1.0");
    return usb.string();
  }

  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // code under test reads it. The folder must exist already, as a stream does not create one.
  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  // Takes the place of the sysfs root in the calls under test.
  fs::path root_;
};

// Three failures are told apart: a node that is not there (hidraw4) is NotFound, a descriptor file
// without bytes (hidraw5) is Io, and a path that is not /dev/hidraw plus a number is
// InvalidArgument.
TEST_F(FakeSysfs, ReadsTheDescriptorOfAHidrawNode) {
  const std::vector<std::uint8_t> descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                                0x85, 0x01, 0x75, 0x08, 0x96, 0x00, 0x01,
                                                0x09, 0x01, 0xB1, 0x02, 0xC0};
  addDescriptor("hidraw3", descriptor);
  addDescriptor("hidraw5", {});

  struct Case {
    std::string devnode;
    ApiError error;
  };
  const Case cases[] = {
      {"/dev/hidraw3", ApiError::None},
      {"/dev/hidraw4", ApiError::NotFound},
      {"/dev/hidraw5", ApiError::Io},
      {"/dev/tty0", ApiError::InvalidArgument},
      {"/dev/hidraw", ApiError::InvalidArgument},
      {"/dev/hidraw3/", ApiError::InvalidArgument},
  };
  for (const Case& c : cases) {
    // The leftover byte shows that a success replaces the contents instead of appending to them,
    // and that a failure clears them.
    std::vector<std::uint8_t> out = {0xEE};
    const ApiResult result = readReportDescriptor(c.devnode, out, root_.string());
    EXPECT_EQ(result.error, c.error) << c.devnode << ": " << result.describe();
    if (c.error == ApiError::None) {
      EXPECT_EQ(out, descriptor);
    } else {
      EXPECT_TRUE(out.empty()) << c.devnode;
      EXPECT_FALSE(result.message.empty()) << c.devnode;
    }
  }
}

// The strings of a USB board are read as the kernel keeps them, UTF-8, in whatever locale the
// process runs; a string the board does not give reads as empty, and successfully.
TEST_F(FakeSysfs, ReadsTheStringsOfTheUsbDeviceAboveTheNodeInAnyLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  // The literals are split because a \x escape takes in every hex digit after it: the "c" of
  // "code" and the "a" of "ards" would otherwise become part of the escape.
  const std::string usb = addUsbBoard("hidraw3", "\xC3\x9Cn\xC3\xAF" "code B\xC3\xB8" "ards",
                                      "Kontrol\xC3\xA9r \xC5\xBD \xE2\x82\xAC", std::nullopt);
  struct Case {
    DeviceString which;
    std::u16string text;
  };
  const Case cases[] = {
      {DeviceString::Manufacturer, u"\u00DCn\u00EFcode B\u00F8ards"},
      {DeviceString::Product, u"Kontrol\u00E9r \u017D \u20AC"},
      {DeviceString::SerialNumber, u""},
  };
  for (const Case& c : cases) {
    std::u16string out = u"stale";
    const ApiResult result = readUsbString(usb, c.which, out);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(out, c.text) << toString(c.which);
  }
  // Given a null pointer, setlocale only reports the current locale. The locale belongs to the
  // whole process, so reading a string must not leave it changed.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST_F(FakeSysfs, EmptyStringFileIsAnEmptyString) {
  // The files for the manufacturer and the serial hold a line break alone, so this also shows that
  // the break is not returned as part of the string.
  const std::string usb = addUsbBoard("hidraw2", "", "P", "");
  for (const DeviceString which : {DeviceString::Manufacturer, DeviceString::SerialNumber}) {
    std::u16string out = u"stale";
    EXPECT_TRUE(readUsbString(usb, which, out).ok());
    EXPECT_EQ(out, u"") << toString(which);
  }
}

// A USB device that has gone has no strings: that is no empty string.
TEST_F(FakeSysfs, UsbDeviceThatHasGoneHasNoString) {
  const std::string usb = addUsbBoard("hidraw2", "M", "P", "S");
  fs::remove_all(usb);
  std::u16string out = u"stale";
  // The error sets this apart from a present board that lacks one string, where the read succeeds
  // with an empty result.
  EXPECT_EQ(readUsbString(usb, DeviceString::Product, out).error, ApiError::NotFound);
  EXPECT_EQ(out, u"");
}

// With no USB device above the node (a uhid board, a Bluetooth one), the HID device's properties
// give the strings, as the system's HID library gives them, in any locale.
TEST(HidPropertyString, NameIsTheProductUniqTheSerialAndThereIsNoManufacturer) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  HidrawInterface info;
  info.name = "Kontrol\xC3\xA9r \xC5\xBD \xE2\x82\xAC";
  info.serial = "E2E-LIST";
  struct Case {
    DeviceString which;
    std::u16string text;
  };
  const Case cases[] = {
      {DeviceString::Manufacturer, u""},
      {DeviceString::Product, u"Kontrol\u00E9r \u017D \u20AC"},
      {DeviceString::SerialNumber, u"E2E-LIST"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hidPropertyString(info, c.which), c.text) << toString(c.which);
}

// A node is known by the HID device it belongs to, which the kernel numbers anew for every
// device it adds: a board back under the node name it had is another HID device.
TEST_F(FakeSysfs, NodeIsKnownByTheNameOfItsHidDevice) {
  addHidNode("hidraw3", fs::path("usb1") / "1-2" / "1-2:1.0", "0003:1209:0001.0005");
  addHidNode("hidraw5", fs::path("virtual") / "misc" / "uhid", "0003:1209:0001.0006");
  struct Case {
    std::string devnode;
    std::string name;
  };
  // A node that does not exist and a path that is no hidraw node both give an empty name, so
  // callers have no separate error to look at.
  const Case cases[] = {
      {"/dev/hidraw3", "0003:1209:0001.0005"},
      {"/dev/hidraw5", "0003:1209:0001.0006"},  // a uhid board has one as well
      {"/dev/hidraw9", ""},
      {"/dev/tty0", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hidDeviceName(c.devnode, root_.string()), c.name) << c.devnode;

  // The node name is the same as before, but the link now leads to another HID device. The answer
  // changes from ...0005 to ...0007, which a comparison of node paths alone would miss.
  addHidNode("hidraw3", fs::path("usb1") / "1-2" / "1-2:1.0", "0003:1209:0008.0007");
  EXPECT_EQ(hidDeviceName("/dev/hidraw3", root_.string()), "0003:1209:0008.0007");
}

// The replacement is per byte, not per sequence: the three bytes of an encoded surrogate give
// three U+FFFD, and a sequence cut after two bytes gives two. Decoding goes on at the next byte,
// so the "z" after a stray continuation byte survives.
TEST(Utf16FromUtf8, DecodesWellFormedTextAndReplacesEachBadByte) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"ascii", "Board 1", u"Board 1"},
      {"two and three bytes", "\xC3\xB8\xE2\x82\xAC", u"\u00F8\u20AC"},
      {"four bytes become a pair", "\xF0\x9F\x94\x8C", u"\xD83D\xDD0C"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong zero", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"stray continuation", "\x80z", u"\uFFFDz"},
      {"Latin-1, not UTF-8", "\xDC" "ber", u"\uFFFDber"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16FromUtf8(c.in), c.out) << c.name;
}

TEST(HidapiPlatform, ListsTheInterfacesOfThisMachineInOrder) {
  const auto platform = makeHidapiPlatform();
  std::vector<HidInterfaceInfo> interfaces = {HidInterfaceInfo{"stale", 1, 2, 3, {}, {}}};
  const ApiResult result = platform->listInterfaces(interfaces);
  ASSERT_TRUE(result.ok()) << result.describe();

  std::error_code error;
  // is_empty is asked only once the folder is known to exist. If it fails it returns false, which
  // counts as having nodes, and the check for an empty list is then skipped.
  const bool anyHidraw = fs::exists("/sys/class/hidraw", error) &&
                         !fs::is_empty("/sys/class/hidraw", error);
  if (!anyHidraw) {
    EXPECT_TRUE(interfaces.empty());
  }
  // Uses the same key as the listing order tested above; an empty list or a single entry passes.
  EXPECT_TRUE(std::is_sorted(interfaces.begin(), interfaces.end(),
                             [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
                               return listingSortKey(a.path) < listingSortKey(b.path);
                             }));
}

// Stands in for whatever a caller held before a failed open.
struct NoDevice final : HidDevice {
  // The overrides are there so that the class can be instantiated; the test below calls none of
  // them.
  ApiResult getAttributes(HidAttributes&) override { return {}; }
  ApiResult getFeatureReportLength(std::uint16_t&) override { return {}; }
  ApiResult sendFeatureReport(std::span<const std::uint8_t>) override { return {}; }
  ApiResult getString(DeviceString, std::u16string&) override { return {}; }
};

TEST(HidapiPlatform, RefusesPathsThatAreNoHidInterface) {
  const auto platform = makeHidapiPlatform();
  std::string file = (fs::temp_directory_path() / "hidfw-not-a-device-XXXXXX").string();
  // mkstemp creates the file and puts its real name into the string. Only the path is needed, so
  // the descriptor is closed at once.
  const int fd = ::mkstemp(file.data());
  ASSERT_GE(fd, 0);
  ::close(fd);

  struct Case {
    std::string path;
    ApiError error;
  };
  // A path that leads nowhere is NotFound, while one that exists but is something else, a
  // character device or a regular file, is InvalidArgument.
  const Case cases[] = {
      {"/dev/hidraw-hidfw-missing", ApiError::NotFound},
      {"", ApiError::NotFound},
      {"/dev/null", ApiError::InvalidArgument},
      {file, ApiError::InvalidArgument},
  };
  for (const Case& c : cases) {
    for (const OpenMode mode : {OpenMode::Blocking, OpenMode::NonBlocking}) {
      // Made anew for each attempt: if the pointer started out null, the check below would pass
      // even if open() never touched it.
      std::unique_ptr<HidDevice> device = std::make_unique<NoDevice>();
      const ApiResult result = platform->open(c.path, mode, device);
      EXPECT_EQ(result.error, c.error) << result.describe();
      EXPECT_EQ(device, nullptr) << c.path;
    }
  }
  ::unlink(file.c_str());
}

}  // namespace
}  // namespace hidfw::hidraw
