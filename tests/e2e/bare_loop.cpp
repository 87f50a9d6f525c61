// The yardstick for transfer speed: the same reports hidfw-cli load sends, each one a bare
// hid_send_feature_report on the same board, with nothing else in the loop. The only file of the
// end-to-end tests that talks to hidapi directly.
//
//   bare_loop --image FILE [--vid ID] [--length BYTES]
//
// Opens the first HID interface with the vendor ID, builds every report first (report ID 0, the
// 40-byte record, zeros up to --length, default 65), then sends them back to back and prints
//   bare: <reports> reports of <length> bytes in <seconds> s, <rate> reports/s
// Exits non-zero when a report fails (and says which).

#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t RecordSize = 40;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "bare_loop: %s\nusage: bare_loop --image FILE [--vid ID] [--length BYTES]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string image;
  unsigned long vendor = 0x1209;
  std::size_t length = 65;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage("every option takes a value");
    const char* value = argv[++i];
    if (arg == "--image") {
      image = value;
    } else if (arg == "--vid") {
      vendor = std::strtoul(value, nullptr, 0);
    } else if (arg == "--length") {
      length = std::strtoul(value, nullptr, 0);
    } else {
      usage("unknown option");
    }
  }
  if (image.empty()) usage("--image is required");
  if (length < 1 + RecordSize) usage("--length must be at least 41");

  std::ifstream in(image, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in.is_open() || bytes.empty() || bytes.size() % RecordSize != 0) {
    std::fprintf(stderr, "bare_loop: %s is not whole 40-byte records\n", image.c_str());
    return 1;
  }
  const std::size_t records = bytes.size() / RecordSize;
  std::vector<unsigned char> reports(records * length, 0);
  for (std::size_t r = 0; r < records; ++r) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(r * RecordSize), RecordSize,
                reports.begin() + static_cast<std::ptrdiff_t>(r * length + 1));
  }

  if (hid_init() != 0) {
    std::fprintf(stderr, "bare_loop: hid_init failed\n");
    return 1;
  }
  hid_device_info* list = hid_enumerate(static_cast<unsigned short>(vendor), 0);
  if (list == nullptr) {
    std::fprintf(stderr, "bare_loop: no HID interface with vendor 0x%04lx\n", vendor);
    return 1;
  }
  const std::string path = list->path;
  hid_free_enumeration(list);
  hid_device* device = hid_open_path(path.c_str());
  if (device == nullptr) {
    std::fprintf(stderr, "bare_loop: cannot open %s\n", path.c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  for (std::size_t r = 0; r < records; ++r) {
    const int sent = hid_send_feature_report(device, reports.data() + r * length, length);
    if (sent < 0) {
      std::fprintf(stderr, "bare_loop: report %zu failed: %ls\n", r + 1, hid_error(device));
      hid_close(device);
      hid_exit();
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  hid_close(device);
  hid_exit();
  std::printf("bare: %zu reports of %zu bytes in %.3f s, %.0f reports/s\n", records, length,
              took.count(), static_cast<double>(records) / took.count());
  return 0;
}
