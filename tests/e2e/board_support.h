// What the end-to-end tests' board emulators share: the report descriptor, the loader command,
// option numbers, stopping on a signal, and the record (text, one event a line, each line starting
// with the microseconds since the emulator started).
//
// Used by uhid_board.cpp (a board on the kernel's HID bus in the guest) and tests/usb/usb_board.cpp
// (a USB device behind QEMU's xHCI, over usbredir).

#pragma once

#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace board {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

using Signature = std::array<std::uint8_t, 3>;
inline constexpr Signature DefaultSignature = {0xB0, 0x07, 0x1D};

// Reports a bad command line and ends the program with status 2.
[[noreturn]] inline void badUsage(const char* program, const char* why, const char* usage) {
  std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program, why, program, usage);
  std::exit(2);
}

// A whole number in C notation (0x.. for hexadecimal); false when the text is not one.
inline bool parseNumber(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 0);
  return errno == 0 && end != text && *end == '\0';
}

// Six hexadecimal digits.
inline bool parseSignature(const std::string& hex, Signature& out) {
  if (hex.size() != 6) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    long byte = 0;
    if (!parseNumber(("0x" + hex.substr(2 * k, 2)).c_str(), byte)) return false;
    out[k] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

// The loader command's payload (what follows report ID 0): the signature, then zeros.
inline bool isLoaderCommand(const std::uint8_t* payload, std::size_t size,
                            const Signature& signature) {
  if (size < signature.size()) return false;
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint8_t want = k < signature.size() ? signature[k] : 0;
    if (payload[k] != want) return false;
  }
  return true;
}

// One vendor-defined feature report of `payload` bytes, no report ID.
inline std::vector<std::uint8_t> reportDescriptor(int payload) {
  std::vector<std::uint8_t> d = {
      0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x09, 0x02,        //   Usage (2)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
  };
  if (payload <= 0xFF) {
    d.push_back(0x95);  // Report Count
    d.push_back(static_cast<std::uint8_t>(payload));
  } else {
    d.push_back(0x96);
    d.push_back(static_cast<std::uint8_t>(payload & 0xFF));
    d.push_back(static_cast<std::uint8_t>(payload >> 8));
  }
  d.insert(d.end(), {0xB1, 0x02,  //   Feature (Data, Var, Abs)
                     0xC0});      // End Collection
  return d;
}

// SIGTERM and SIGINT set a flag that the emulator's loop looks at; no SA_RESTART, so that a
// blocking poll() returns and the loop sees it.
inline volatile sig_atomic_t g_stopRequested = 0;
inline void installStopHandler() {
  struct sigaction sa{};
  sa.sa_handler = [](int) { g_stopRequested = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}
inline bool stopRequested() { return g_stopRequested != 0; }

// The record file. Buffered: flushed at the events a test waits for, and at the end.
class Record {
 public:
  Record(const std::string& path, const char* program) {
    m_file = std::fopen(path.c_str(), "w");
    if (m_file == nullptr) {
      std::perror((std::string(program) + ": " + path).c_str());
      std::exit(1);
    }
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
  }
  ~Record() { std::fclose(m_file); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::fprintf(m_file, "%lld ", static_cast<long long>(micros()));
    va_list args;
    va_start(args, format);
    std::vfprintf(m_file, format, args);
    va_end(args);
    std::fputc('\n', m_file);
  }

  // "<what> <hex><suffix>": every byte in lower-case hex. Kept cheap: it runs once per report, on
  // the same machine as the sender being measured.
  void logBytes(const char* what, const std::uint8_t* data, std::size_t size,
                const std::string& suffix = {}) {
    static constexpr char digits[] = "0123456789abcdef";
    m_hex.resize(size * 2);
    for (std::size_t k = 0; k < size; ++k) {
      m_hex[2 * k] = digits[data[k] >> 4];
      m_hex[2 * k + 1] = digits[data[k] & 0x0F];
    }
    log("%s %s%s", what, m_hex.c_str(), suffix.c_str());
  }

  void flush() { std::fflush(m_file); }

 private:
  long long micros() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_started).count();
  }

  std::FILE* m_file = nullptr;
  Clock::time_point m_started = Clock::now();
  std::string m_hex;
};

}  // namespace board
