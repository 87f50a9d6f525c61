// A controller board on the kernel's HID bus, made with /dev/uhid, for the end-to-end tests.
//
// It shows up as a USB HID device with one vendor-defined feature report (no report IDs) and
// writes down every report it is sent. Told the loader signature, it leaves the bus and comes back
// the way a board restarting into its loader does. It can also misbehave on purpose: ignore the
// command, never come back, refuse one report, or keep appearing and vanishing.
//
// The record (--record FILE) is text, one event a line, each line starting with the microseconds
// since the emulator started:
//   <us> create vid=0x1209 pid=0x0001 payload=64 serial=E2E-0001
//   <us> start | stop | open | close           the kernel's events for the device
//   <us> set feature <hex>                     a SET_REPORT, answered with success
//   <us> refused feature <hex> err=5           a SET_REPORT answered with an error
//   <us> set output <hex>                      an output report (none is expected)
//   <us> get feature rnum=0                    a GET_REPORT, answered
//   <us> signature                             the last report was the loader command
//   <us> destroy                               the device left the bus
//   <us> exit
// <hex> is every byte the kernel handed over, report-ID byte first, in lower-case hex.
//
// Options (only --record has no default):
//   --vid ID --pid ID (0x1209, 0x0001)   --payload BYTES (64)   --name TEXT   --serial TEXT (uniq)
//   --phys TEXT (the physical path, the same across the restart; default uhid-board/<pid>)
//   --signature HEX6 (b0071d)   --ignore-signature
//   --leave-after MS (50)   --return-after MS|never (500)   --return-pid ID   --return-flap MS
//   --refuse K (the K-th feature report, counted from 1)   --refuse-err ERRNO (5)
//   --flap MS (appear and vanish for that long from the start)   --flap-period MS (20)
// SIGTERM or SIGINT: leave the bus, write "exit", and end.

#include <linux/uhid.h>

#include "board_support.h"

#include <poll.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using board::Clock;
using board::Ms;

struct Options {
  std::string record;
  std::uint16_t vendor = 0x1209;
  std::uint16_t product = 0x0001;
  int payload = 64;
  std::string name = "E2E controller board";
  std::string serial = "E2E-0001";
  std::string phys;  // the physical path (HID_PHYS); empty: "uhid-board/<pid>"
  board::Signature signature = board::DefaultSignature;
  bool ignoreSignature = false;
  int leaveAfterMs = 50;
  int returnAfterMs = 500;  // -1: never comes back
  std::optional<std::uint16_t> returnProduct;
  long refuseReport = 0;  // 1-based count of feature SET_REPORTs; 0: refuse none
  int refuseErr = EIO;
  int flapMs = 0;        // appear and vanish for this long at the start, then stay
  int returnFlapMs = 0;  // the same on coming back from the loader command
  int flapPeriodMs = 20;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "uhid_board: %s\n"
               "usage: uhid_board --record FILE [--vid ID] [--pid ID] [--payload BYTES]\n"
               "         [--name NAME] [--serial TEXT] [--phys TEXT] [--signature HEX6]\n"
               "         [--ignore-signature]\n"
               "         [--leave-after MS] [--return-after MS|never] [--return-pid ID]\n"
               "         [--refuse K] [--refuse-err ERRNO] [--flap MS] [--return-flap MS]\n"
               "         [--flap-period MS]\n",
               why);
  std::exit(2);
}

long parseNumber(const char* text, const char* option) {
  long value = 0;
  if (!board::parseNumber(text, value)) usage((std::string("bad number for ") + option).c_str());
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage((std::string("missing value for ") + argv[i]).c_str());
      return argv[++i];
    };
    if (arg == "--record") {
      o.record = value();
    } else if (arg == "--vid") {
      o.vendor = static_cast<std::uint16_t>(parseNumber(value(), "--vid"));
    } else if (arg == "--pid") {
      o.product = static_cast<std::uint16_t>(parseNumber(value(), "--pid"));
    } else if (arg == "--payload") {
      o.payload = static_cast<int>(parseNumber(value(), "--payload"));
      if (o.payload < 1 || o.payload > 4000) usage("--payload must be 1..4000");
    } else if (arg == "--name") {
      o.name = value();
    } else if (arg == "--serial") {
      o.serial = value();
    } else if (arg == "--phys") {
      o.phys = value();
    } else if (arg == "--signature") {
      if (!board::parseSignature(value(), o.signature)) usage("--signature takes six hex digits");
    } else if (arg == "--ignore-signature") {
      o.ignoreSignature = true;
    } else if (arg == "--leave-after") {
      o.leaveAfterMs = static_cast<int>(parseNumber(value(), "--leave-after"));
    } else if (arg == "--return-after") {
      const char* v = value();
      o.returnAfterMs = std::string_view(v) == "never"
                            ? -1
                            : static_cast<int>(parseNumber(v, "--return-after"));
    } else if (arg == "--return-pid") {
      o.returnProduct = static_cast<std::uint16_t>(parseNumber(value(), "--return-pid"));
    } else if (arg == "--refuse") {
      o.refuseReport = parseNumber(value(), "--refuse");
    } else if (arg == "--refuse-err") {
      o.refuseErr = static_cast<int>(parseNumber(value(), "--refuse-err"));
    } else if (arg == "--flap") {
      o.flapMs = static_cast<int>(parseNumber(value(), "--flap"));
    } else if (arg == "--return-flap") {
      o.returnFlapMs = static_cast<int>(parseNumber(value(), "--return-flap"));
    } else if (arg == "--flap-period") {
      o.flapPeriodMs = static_cast<int>(parseNumber(value(), "--flap-period"));
      if (o.flapPeriodMs < 1) usage("--flap-period must be positive");
    } else {
      usage(("unknown option " + std::string(arg)).c_str());
    }
  }
  if (o.record.empty()) usage("--record is required");
  return o;
}

class Board {
 public:
  explicit Board(Options options)
      : m_o(std::move(options)), m_record(m_o.record, "uhid_board") {
    m_lastReport.assign(static_cast<std::size_t>(m_o.payload) + 1, 0);
  }

  int run() {
    const auto start = Clock::now();
    m_product = m_o.product;
    if (!create()) return 1;
    if (m_o.flapMs > 0) startFlapping(start, m_o.flapMs);
    while (!board::stopRequested()) {
      const auto now = Clock::now();
      if (m_nextFlap && now >= *m_nextFlap) {
        flapStep(now);
        continue;
      }
      if (m_leaveAt && now >= *m_leaveAt) {
        m_leaveAt.reset();
        destroy();
        if (m_o.returnAfterMs >= 0) m_returnAt = now + Ms(m_o.returnAfterMs);
        continue;
      }
      if (m_returnAt && now >= *m_returnAt) {
        m_returnAt.reset();
        if (m_o.returnProduct) m_product = *m_o.returnProduct;
        if (!create()) return 1;
        if (m_o.returnFlapMs > 0) startFlapping(now, m_o.returnFlapMs);
        continue;
      }
      // Bounded, so that a stop request between the check above and poll() is seen soon.
      int timeout = 200;
      for (const auto& due : {m_nextFlap, m_leaveAt, m_returnAt}) {
        if (!due) continue;
        const auto left = std::chrono::duration_cast<Ms>(*due - now).count() + 1;
        timeout = std::min(timeout, static_cast<int>(left));
      }
      if (m_fd < 0) {
        // Off the bus: nothing to answer, only time to pass.
        poll(nullptr, 0, timeout);
        continue;
      }
      pollfd p{m_fd, POLLIN, 0};
      const int n = poll(&p, 1, timeout);
      if (n < 0 && errno != EINTR) {
        std::perror("uhid_board: poll");
        return 1;
      }
      if (n > 0 && (p.revents & POLLIN) != 0) {
        if (!handleEvent()) return 1;
      }
    }
    if (m_fd >= 0) destroy();
    m_record.log("exit");
    m_record.flush();
    return 0;
  }

 private:
  void logBytes(const char* what, const std::uint8_t* data, std::size_t size, int err) {
    m_record.logBytes(what, data, size, err != 0 ? " err=" + std::to_string(err) : std::string());
  }

  // The kernel reads as much of an event as it is given and takes the rest as zeros.
  bool write(const uhid_event& ev, std::size_t size = sizeof(uhid_event)) {
    if (::write(m_fd, &ev, size) != static_cast<ssize_t>(size)) {
      std::perror("uhid_board: write /dev/uhid");
      return false;
    }
    return true;
  }

  // A fresh descriptor for each appearance, so that no event of an earlier one can reach it.
  bool create() {
    m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
      std::perror("uhid_board: open /dev/uhid");
      return false;
    }
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof(ev.u.create2.name), "%s",
                  m_o.name.c_str());
    const std::string phys =
        m_o.phys.empty() ? "uhid-board/" + std::to_string(getpid()) : m_o.phys;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof(ev.u.create2.phys), "%s",
                  phys.c_str());
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof(ev.u.create2.uniq), "%s",
                  m_o.serial.c_str());
    const auto rd = board::reportDescriptor(m_o.payload);
    std::memcpy(ev.u.create2.rd_data, rd.data(), rd.size());
    ev.u.create2.rd_size = static_cast<std::uint16_t>(rd.size());
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = m_o.vendor;
    ev.u.create2.product = m_product;
    ev.u.create2.version = 0x0100;
    if (!write(ev)) return false;
    m_record.log("create vid=0x%04x pid=0x%04x payload=%d serial=%s", m_o.vendor, m_product,
                 m_o.payload, m_o.serial.c_str());
    m_record.flush();
    return true;
  }

  void destroy() {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    write(ev);
    ::close(m_fd);
    m_fd = -1;
    m_record.log("destroy");
    m_record.flush();
  }

  void startFlapping(Clock::time_point now, int forMs) {
    m_flapUntil = now + Ms(forMs);
    m_nextFlap = now + Ms(m_o.flapPeriodMs);
  }

  void flapStep(Clock::time_point now) {
    if (m_fd >= 0) {
      destroy();
    } else {
      create();
    }
    if (now >= m_flapUntil) {
      // Settle on the bus.
      m_nextFlap.reset();
      if (m_fd < 0) create();
    } else {
      m_nextFlap = now + Ms(m_o.flapPeriodMs);
    }
  }

  bool isLoaderCommand(const std::uint8_t* data, std::size_t size) const {
    return size >= 1 && data[0] == 0 && board::isLoaderCommand(data + 1, size - 1, m_o.signature);
  }

  bool handleEvent() {
    uhid_event ev{};
    const ssize_t n = ::read(m_fd, &ev, sizeof(ev));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return true;
      std::perror("uhid_board: read /dev/uhid");
      return false;
    }
    switch (ev.type) {
      case UHID_START: m_record.log("start"); break;
      case UHID_STOP: m_record.log("stop"); break;
      case UHID_OPEN: m_record.log("open"); break;
      case UHID_CLOSE: m_record.log("close"); break;
      case UHID_OUTPUT:
        logBytes("set output", ev.u.output.data, ev.u.output.size, 0);
        break;
      case UHID_SET_REPORT: return answerSet(ev.u.set_report);
      case UHID_GET_REPORT: return answerGet(ev.u.get_report);
      default: m_record.log("event type=%u", ev.type); break;
    }
    return true;
  }

  bool answerSet(const uhid_set_report_req& req) {
    const bool feature = req.rtype == UHID_FEATURE_REPORT;
    const std::size_t size = std::min<std::size_t>(req.size, UHID_DATA_MAX);
    int err = 0;
    if (feature) {
      ++m_featureReports;
      if (m_featureReports == m_o.refuseReport) err = m_o.refuseErr;
    }
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = req.id;
    reply.u.set_report_reply.err = static_cast<std::uint16_t>(err);
    if (!write(reply, offsetof(uhid_event, u) + sizeof(reply.u.set_report_reply))) return false;

    logBytes(err != 0 ? (feature ? "refused feature" : "refused output")
                      : (feature ? "set feature" : "set output"),
             req.data, size, err);
    if (err == 0 && feature) {
      m_lastReport.assign(req.data, req.data + size);
      if (isLoaderCommand(req.data, size)) {
        m_record.log("signature");
        m_record.flush();
        if (!m_o.ignoreSignature && !m_leaveAt && !m_nextFlap) {
          // Leaving at once can fail the sender's call; a real board finishes the transfer first.
          m_leaveAt = Clock::now() + Ms(m_o.leaveAfterMs);
        }
      }
    }
    return true;
  }

  bool answerGet(const uhid_get_report_req& req) {
    m_record.log("get %s rnum=%u", req.rtype == UHID_FEATURE_REPORT ? "feature" : "other",
                 req.rnum);
    uhid_event reply{};
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = req.id;
    reply.u.get_report_reply.err = 0;
    const std::size_t size = std::min<std::size_t>(m_lastReport.size(), UHID_DATA_MAX);
    reply.u.get_report_reply.size = static_cast<std::uint16_t>(size);
    std::memcpy(reply.u.get_report_reply.data, m_lastReport.data(), size);
    return write(reply);
  }

  Options m_o;
  board::Record m_record;
  int m_fd = -1;
  std::uint16_t m_product = 0;
  long m_featureReports = 0;
  std::vector<std::uint8_t> m_lastReport;
  std::optional<Clock::time_point> m_leaveAt;
  std::optional<Clock::time_point> m_returnAt;
  std::optional<Clock::time_point> m_nextFlap;
  Clock::time_point m_flapUntil;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  board::installStopHandler();
  Board board(std::move(options));
  return board.run();
}
