// A controller board as a USB device, for the end-to-end tests on the guest's USB stack.
//
// It is the "host" side of one usbredir connection: QEMU's usb-redir device (a chardev socket that
// QEMU listens on, --socket) puts what this program describes behind the guest's xHCI, where the
// guest's usbcore, usbhid and hidraw drive it exactly as they drive a real board. It is a
// full-speed device with one HID interface: a vendor-page report descriptor with one feature report
// of --payload bytes and no report IDs, and an interrupt IN endpoint that never has data (NAK).
// It answers GET_DESCRIPTOR (device, configuration, HID, report, strings in UTF-16LE),
// SET_CONFIGURATION, SET_IDLE, and the class GET_REPORT and SET_REPORT.
//
// Told the loader command (a feature report of the signature, then zeros), it does what a board
// restarting into its loader does: it fails that request, leaves the bus at once, and after
// --return-after ms comes back, with --return-pid as its product ID. On demand it misbehaves:
// ignores the command, never comes back, or refuses the K-th feature report.
//
// The record (--record FILE), one event a line, each starting with microseconds since the start:
//   <us> connect vid=0x1209 pid=0x0001 bcd=0x0123 payload=64    the device is on the bus
//   <us> request <bmRequestType> <bRequest> <wValue> <wIndex> <wLength>   any other request (hex)
//   <us> set_configuration <n> | set_idle wValue=<hex> | interrupt_in ep=0x81
//   <us> set_report wValue=0x0300 wLength=64 <hex>       a SET_REPORT, taken (its data stage)
//   <us> refused_report wValue=0x0300 wLength=64 <hex>   a SET_REPORT answered with a stall
//   <us> get_report wValue=0x0300 wLength=64             answered with the last report taken
//   <us> signature                                       the last report was the loader command
//   <us> disconnect | closed (QEMU went away) | exit
//
// Options (--socket and --record have no default):
//   --vid ID --pid ID (0x1209, 0x0001)   --bcd ID (0x0123)   --payload BYTES (64)
//   --manufacturer TEXT --product TEXT --serial TEXT (UTF-8)
//   --signature HEX6 (b0071d)   --ignore-signature   --return-after MS|never (300)
//   --return-pid ID   --refuse K (the K-th feature report, counted from 1)
// SIGTERM or SIGINT: leave the bus, write "exit", and end.

#include <usbredirparser.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board_support.h"

namespace {

using board::Clock;
using board::Ms;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* Program = "usb_board";
constexpr const char* Usage =
    "--socket PATH --record FILE [--vid ID] [--pid ID] [--bcd ID] [--payload BYTES]\n"
    "         [--manufacturer TEXT] [--product TEXT] [--serial TEXT] [--signature HEX6]\n"
    "         [--ignore-signature] [--return-after MS|never] [--return-pid ID] [--refuse K]";

struct Options {
  std::string socket;
  std::string record;
  std::uint16_t vendor = 0x1209;
  std::uint16_t product = 0x0001;
  std::uint16_t bcdDevice = 0x0123;
  int payload = 64;
  std::string manufacturer = "E2E Boards";
  std::string productName = "E2E USB controller board";
  std::string serial = "USB-0001";
  board::Signature signature = board::DefaultSignature;
  bool ignoreSignature = false;
  int returnAfterMs = 300;  // -1: never comes back
  std::optional<std::uint16_t> returnProduct;
  long refuseReport = 0;  // 1-based count of feature SET_REPORTs; 0: refuse none
};

[[noreturn]] void usage(const std::string& why) { board::badUsage(Program, why.c_str(), Usage); }

long number(const char* text, std::string_view option) {
  long value = 0;
  if (!board::parseNumber(text, value)) usage("bad number for " + std::string(option));
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--ignore-signature") {
      o.ignoreSignature = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value for " + std::string(arg));
    const char* v = argv[++i];
    const auto id = [&] { return static_cast<std::uint16_t>(number(v, arg)); };
    if (arg == "--socket") o.socket = v;
    else if (arg == "--record") o.record = v;
    else if (arg == "--vid") o.vendor = id();
    else if (arg == "--pid") o.product = id();
    else if (arg == "--bcd") o.bcdDevice = id();
    else if (arg == "--payload") o.payload = static_cast<int>(number(v, arg));
    else if (arg == "--manufacturer") o.manufacturer = v;
    else if (arg == "--product") o.productName = v;
    else if (arg == "--serial") o.serial = v;
    else if (arg == "--signature") {
      if (!board::parseSignature(v, o.signature)) usage("bad --signature");
    }
    else if (arg == "--return-after")
      o.returnAfterMs = std::string_view(v) == "never" ? -1 : static_cast<int>(number(v, arg));
    else if (arg == "--return-pid") o.returnProduct = id();
    else if (arg == "--refuse") o.refuseReport = number(v, arg);
    else usage("unknown option " + std::string(arg));
  }
  if (o.socket.empty() || o.record.empty()) usage("--socket and --record are required");
  if (o.payload < 1 || o.payload > 4000) usage("--payload must be 1..4000");
  return o;
}

// --- descriptors --------------------------------------------------------------------------

void put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

Bytes deviceDescriptor(const Options& o, std::uint16_t product) {
  Bytes d = {18, 0x01};
  put16(d, 0x0200);                    // bcdUSB
  d.insert(d.end(), {0, 0, 0, 64});    // class in the interface; 64-byte control endpoint
  put16(d, o.vendor);
  put16(d, product);
  put16(d, o.bcdDevice);
  d.insert(d.end(), {1, 2, 3, 1});     // manufacturer, product, serial strings; 1 configuration
  return d;
}

constexpr std::uint8_t InterruptIn = 0x81;

Bytes hidDescriptor(std::size_t reportDescriptorSize) {
  const auto size = static_cast<unsigned>(reportDescriptorSize);
  return {9, 0x21, 0x11, 0x01,  // bcdHID 1.11
          0, 1, 0x22,           // no country; one report descriptor
          static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>((size >> 8) & 0xFF)};
}

Bytes configurationDescriptor(std::size_t reportDescriptorSize) {
  const Bytes interface = {9, 0x04, 0, 0, 1, 0x03, 0, 0, 0};  // one endpoint, HID, no boot
  const Bytes hid = hidDescriptor(reportDescriptorSize);
  const Bytes endpoint = {7, 0x05, InterruptIn, 0x03, 64, 0, 1};  // interrupt, 64 bytes, 1 ms
  Bytes d = {9, 0x02};
  put16(d, static_cast<unsigned>(9 + interface.size() + hid.size() + endpoint.size()));
  d.insert(d.end(), {1, 1, 0, 0x80, 50});  // one interface, configuration 1, bus powered 100 mA
  for (const Bytes* part : {&interface, &hid, &endpoint}) {
    d.insert(d.end(), part->begin(), part->end());
  }
  return d;
}

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
    if (!ok) cp = 0xFFFD;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

Bytes stringDescriptor(std::string_view text) {
  const std::u16string units = utf16(text).substr(0, 126);
  Bytes d = {static_cast<std::uint8_t>(2 + 2 * units.size()), 0x03};
  for (const char16_t u : units) put16(d, u);
  return d;
}

// --- the board ----------------------------------------------------------------------------

class UsbBoard {
 public:
  explicit UsbBoard(Options options)
      : m_o(std::move(options)),
        m_record(m_o.record, Program),
        m_reportDescriptor(board::reportDescriptor(m_o.payload)),
        m_product(m_o.product),
        m_lastReport(static_cast<std::size_t>(m_o.payload), 0) {}

  ~UsbBoard() {
    if (m_parser != nullptr) usbredirparser_destroy(m_parser);
    if (m_fd >= 0) ::close(m_fd);
  }
  UsbBoard(const UsbBoard&) = delete;
  UsbBoard& operator=(const UsbBoard&) = delete;

  int run() {
    if (!connectSocket()) return 1;
    makeParser();
    while (!board::stopRequested() && !m_closed) {
      const auto now = Clock::now();
      if (m_connectAt && now >= *m_connectAt && !m_awaitingAck) {
        m_connectAt.reset();
        connectDevice();
      }
      if (!pollOnce(now)) return 1;
    }
    if (m_closed) {
      m_record.log("closed");
    } else if (m_connected) {
      disconnectDevice();
      drainWrites();
    }
    m_record.log("exit");
    m_record.flush();
    return 0;
  }

 private:
  // QEMU listens; it may not be listening yet when we start.
  bool connectSocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_o.socket.c_str());
    for (int attempt = 0; attempt < 100; ++attempt) {
      m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // The parser only works on a non-blocking socket: it stops at "would block".
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        return true;
      }
      ::close(m_fd);
      m_fd = -1;
      std::this_thread::sleep_for(Ms(50));
    }
    std::perror(("usb_board: connect " + m_o.socket).c_str());
    return false;
  }

  bool pollOnce(Clock::time_point now) {
    int timeout = 200;  // bounded, so that a stop request is seen soon
    if (m_connectAt) {
      const auto left = std::chrono::duration_cast<Ms>(*m_connectAt - now).count() + 1;
      timeout = std::clamp(static_cast<int>(left), 0, timeout);
    }
    const short events = static_cast<short>(
        POLLIN | (usbredirparser_has_data_to_write(m_parser) != 0 ? POLLOUT : 0));
    pollfd p{m_fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) {
      std::perror("usb_board: poll");
      return false;
    }
    if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (usbredirparser_do_read(m_parser) == usbredirparser_read_io_error) m_closed = true;
    }
    if (usbredirparser_has_data_to_write(m_parser) != 0) usbredirparser_do_write(m_parser);
    return true;
  }

  // What is queued when we stop, so that QEMU sees the device leave before the socket closes.
  void drainWrites() {
    const auto until = Clock::now() + Ms(1000);
    while (usbredirparser_has_data_to_write(m_parser) != 0 && Clock::now() < until) {
      pollfd p{m_fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) > 0 && usbredirparser_do_write(m_parser) != 0) break;
    }
  }

  static UsbBoard& self(void* priv) { return *static_cast<UsbBoard*>(priv); }

  void makeParser();

  int readSocket(std::uint8_t* data, int count) {
    const ssize_t n = ::read(m_fd, data, static_cast<std::size_t>(count));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    m_closed = true;  // end of stream: QEMU closed the connection
    return -1;
  }

  int writeSocket(std::uint8_t* data, int count) {
    const ssize_t n = ::send(m_fd, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    m_closed = true;
    return -1;
  }

  void connectDevice() {
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0x03;
    usbredirparser_send_interface_info(m_parser, &interfaces);

    usb_redir_ep_info_header endpoints{};
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), usb_redir_type_invalid);
    // Indexed by endpoint number, IN endpoints from 16 on.
    for (const int k : {0, 16}) {
      endpoints.type[k] = usb_redir_type_control;
      endpoints.max_packet_size[k] = 64;
    }
    const int in = 16 + (InterruptIn & 0x0F);
    endpoints.type[in] = usb_redir_type_interrupt;
    endpoints.interval[in] = 1;
    endpoints.max_packet_size[in] = 64;
    usbredirparser_send_ep_info(m_parser, &endpoints);

    usb_redir_device_connect_header device{};
    device.speed = usb_redir_speed_full;
    device.vendor_id = m_o.vendor;
    device.product_id = m_product;
    device.device_version_bcd = m_o.bcdDevice;
    usbredirparser_send_device_connect(m_parser, &device);
    m_connected = true;
    m_configuration = 0;
    m_record.log("connect vid=0x%04x pid=0x%04x bcd=0x%04x payload=%d", m_o.vendor, m_product,
                 m_o.bcdDevice, m_o.payload);
    m_record.flush();
  }

  void disconnectDevice() {
    usbredirparser_send_device_disconnect(m_parser);
    m_connected = false;
    m_awaitingAck = usbredirparser_peer_has_cap(m_parser, usb_redir_cap_device_disconnect_ack) != 0;
    m_record.log("disconnect");
    m_record.flush();
  }

  // The loader command: leave now, come back later as the loader (or never).
  void restart() {
    disconnectDevice();
    if (m_o.returnProduct) m_product = *m_o.returnProduct;
    if (m_o.returnAfterMs >= 0) m_connectAt = Clock::now() + Ms(m_o.returnAfterMs);
  }

  void onControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                 const std::uint8_t* data, int size);
  std::uint8_t answerIn(const usb_redir_control_packet_header& request, Bytes& out);
  std::uint8_t answerOut(const usb_redir_control_packet_header& request,
                         const std::uint8_t* data, std::size_t size);
  std::uint8_t takeReport(const usb_redir_control_packet_header& request,
                          const std::uint8_t* data, std::size_t size);
  bool descriptor(std::uint8_t recipient, std::uint16_t value, Bytes& out) const;

  Options m_o;
  board::Record m_record;
  Bytes m_reportDescriptor;
  std::uint16_t m_product;
  Bytes m_lastReport;
  int m_fd = -1;
  usbredirparser* m_parser = nullptr;
  bool m_closed = false;
  bool m_connected = false;
  bool m_awaitingAck = false;
  bool m_restartPending = false;
  std::uint8_t m_configuration = 0;
  long m_featureReports = 0;
  std::optional<Clock::time_point> m_connectAt;
};

void UsbBoard::makeParser() {
  m_parser = usbredirparser_create();
  m_parser->priv = this;
  m_parser->log_func = [](void*, int level, const char* message) {
    if (level <= usbredirparser_warning) std::fprintf(stderr, "usb_board: %s\n", message);
  };
  m_parser->read_func = [](void* p, std::uint8_t* d, int n) { return self(p).readSocket(d, n); };
  m_parser->write_func = [](void* p, std::uint8_t* d, int n) { return self(p).writeSocket(d, n); };
  m_parser->hello_func = [](void* p, usb_redir_hello_header*) {
    self(p).m_connectAt = Clock::now();
  };
  m_parser->reset_func = [](void* p) { self(p).m_record.log("reset"); };
  m_parser->set_configuration_func = [](void* p, std::uint64_t id,
                                        usb_redir_set_configuration_header* h) {
    UsbBoard& b = self(p);
    b.m_configuration = h->configuration;
    b.m_record.log("set_configuration %u", h->configuration);
    usb_redir_configuration_status_header status{usb_redir_success, b.m_configuration};
    usbredirparser_send_configuration_status(b.m_parser, id, &status);
  };
  m_parser->get_configuration_func = [](void* p, std::uint64_t id) {
    UsbBoard& b = self(p);
    usb_redir_configuration_status_header status{usb_redir_success, b.m_configuration};
    usbredirparser_send_configuration_status(b.m_parser, id, &status);
  };
  m_parser->set_alt_setting_func = [](void* p, std::uint64_t id,
                                      usb_redir_set_alt_setting_header* h) {
    usb_redir_alt_setting_status_header status{usb_redir_success, h->interface, 0};
    usbredirparser_send_alt_setting_status(self(p).m_parser, id, &status);
  };
  m_parser->get_alt_setting_func = [](void* p, std::uint64_t id,
                                      usb_redir_get_alt_setting_header* h) {
    usb_redir_alt_setting_status_header status{usb_redir_success, h->interface, 0};
    usbredirparser_send_alt_setting_status(self(p).m_parser, id, &status);
  };
  // The interrupt IN endpoint: receiving starts, and no packet ever comes (a NAK, for the guest).
  m_parser->start_interrupt_receiving_func = [](void* p, std::uint64_t id,
                                                usb_redir_start_interrupt_receiving_header* h) {
    self(p).m_record.log("interrupt_in ep=0x%02x", h->endpoint);
    usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(self(p).m_parser, id, &status);
  };
  m_parser->stop_interrupt_receiving_func = [](void* p, std::uint64_t id,
                                               usb_redir_stop_interrupt_receiving_header* h) {
    usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(self(p).m_parser, id, &status);
  };
  m_parser->cancel_data_packet_func = [](void*, std::uint64_t) {};  // every request is answered
  m_parser->device_disconnect_ack_func = [](void* p) { self(p).m_awaitingAck = false; };
  m_parser->control_packet_func = [](void* p, std::uint64_t id,
                                     usb_redir_control_packet_header* h, std::uint8_t* d, int n) {
    self(p).onControl(id, *h, d, n);
    if (d != nullptr) usbredirparser_free_packet_data(self(p).m_parser, d);
  };
  // No bulk, isochronous or interrupt OUT endpoints: such data is dropped.
  m_parser->bulk_packet_func = [](void* p, std::uint64_t, usb_redir_bulk_packet_header*,
                                  std::uint8_t* d, int) {
    usbredirparser_free_packet_data(self(p).m_parser, d);
  };
  m_parser->interrupt_packet_func = [](void* p, std::uint64_t,
                                       usb_redir_interrupt_packet_header*, std::uint8_t* d, int) {
    usbredirparser_free_packet_data(self(p).m_parser, d);
  };
  m_parser->iso_packet_func = [](void* p, std::uint64_t, usb_redir_iso_packet_header*,
                                 std::uint8_t* d, int) {
    usbredirparser_free_packet_data(self(p).m_parser, d);
  };

  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  // The last three are what QEMU asks of a device behind its xHCI.
  for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                        usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                        usb_redir_cap_32bits_bulk_length}) {
    usbredirparser_caps_set_cap(caps, cap);
  }
  usbredirparser_init(m_parser, "hidfw e2e usb_board", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
}

void UsbBoard::onControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                         const std::uint8_t* data, int size) {
  usb_redir_control_packet_header reply = request;
  const bool in = (request.requesttype & 0x80) != 0;
  Bytes out;
  if (!m_connected) {
    reply.status = usb_redir_ioerror;  // a request for the device that has just left
  } else if (in) {
    reply.status = answerIn(request, out);
  } else {
    reply.status = answerOut(request, data, static_cast<std::size_t>(std::max(size, 0)));
  }
  if (reply.status != usb_redir_success) out.clear();
  if (in) {
    out.resize(std::min<std::size_t>(out.size(), request.length));
    reply.length = static_cast<std::uint16_t>(out.size());
  } else {
    reply.length = reply.status == usb_redir_success ? static_cast<std::uint16_t>(size) : 0;
  }
  usbredirparser_send_control_packet(m_parser, id, &reply, out.empty() ? nullptr : out.data(),
                                     static_cast<int>(out.size()));
  if (m_restartPending) {
    // The request has failed first, the way a board that jumps into its loader lets it fail:
    // had the device left with it pending, the guest's call would wait for the USB timeout.
    m_restartPending = false;
    restart();
  }
}

bool UsbBoard::descriptor(std::uint8_t recipient, std::uint16_t value, Bytes& out) const {
  const unsigned type = value >> 8;
  const unsigned index = value & 0xFF;
  if (recipient == 0x01) {  // the interface
    if (type == 0x21) out = hidDescriptor(m_reportDescriptor.size());
    if (type == 0x22) out = m_reportDescriptor;
    return !out.empty();
  }
  if (type == 0x01) out = deviceDescriptor(m_o, m_product);
  if (type == 0x02) out = configurationDescriptor(m_reportDescriptor.size());
  if (type == 0x03 && index == 0) out = {4, 0x03, 0x09, 0x04};  // US English
  if (type == 0x03 && index >= 1 && index <= 3) {
    const std::string& text =
        index == 1 ? m_o.manufacturer : index == 2 ? m_o.productName : m_o.serial;
    out = stringDescriptor(text);
  }
  return !out.empty();  // anything else (a device qualifier: full speed only) stalls
}

std::uint8_t UsbBoard::answerIn(const usb_redir_control_packet_header& r, Bytes& out) {
  const unsigned kind = r.requesttype & 0x60;
  const std::uint8_t recipient = r.requesttype & 0x1F;
  m_record.log("request %02x %02x %04x %04x %04x", r.requesttype, r.request, r.value, r.index,
               r.length);
  if (kind == 0x00 && r.request == 0x06) {  // GET_DESCRIPTOR
    return descriptor(recipient, r.value, out) ? usb_redir_success : usb_redir_stall;
  }
  if (kind == 0x00 && r.request == 0x00) {  // GET_STATUS
    out = {0, 0};
    return usb_redir_success;
  }
  if (kind == 0x20 && r.request == 0x01) {  // GET_REPORT
    m_record.log("get_report wValue=0x%04x wLength=%u", r.value, r.length);
    out = m_lastReport;
    return usb_redir_success;
  }
  if (kind == 0x20 && r.request == 0x02) {  // GET_IDLE
    out = {0};
    return usb_redir_success;
  }
  return usb_redir_stall;
}

std::uint8_t UsbBoard::answerOut(const usb_redir_control_packet_header& r,
                                 const std::uint8_t* data, std::size_t size) {
  const unsigned kind = r.requesttype & 0x60;
  if (kind == 0x20 && r.request == 0x09) return takeReport(r, data, size);  // SET_REPORT
  if (kind == 0x20 && r.request == 0x0A) {                                  // SET_IDLE
    m_record.log("set_idle wValue=0x%04x", r.value);
    return usb_redir_success;
  }
  m_record.log("request %02x %02x %04x %04x %04x", r.requesttype, r.request, r.value, r.index,
               r.length);
  // SET_PROTOCOL, CLEAR_FEATURE, SET_FEATURE: nothing to do.
  const bool harmless = (kind == 0x20 && r.request == 0x0B) ||
                        (kind == 0x00 && (r.request == 0x01 || r.request == 0x03));
  return harmless ? usb_redir_success : usb_redir_stall;
}

std::uint8_t UsbBoard::takeReport(const usb_redir_control_packet_header& r,
                                  const std::uint8_t* data, std::size_t size) {
  const bool feature = (r.value >> 8) == 0x03;
  const bool refused = feature && ++m_featureReports == m_o.refuseReport;
  char what[64];
  std::snprintf(what, sizeof(what), "%s wValue=0x%04x wLength=%u",
                refused ? "refused_report" : "set_report", r.value, r.length);
  m_record.logBytes(what, data, size);
  if (refused) return usb_redir_stall;
  if (!feature) return usb_redir_success;
  m_lastReport.assign(data, data + size);
  if (board::isLoaderCommand(data, size, m_o.signature)) {
    m_record.log("signature");
    m_record.flush();
    if (!m_o.ignoreSignature) {
      m_restartPending = true;
      return usb_redir_ioerror;
    }
  }
  return usb_redir_success;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  board::installStopHandler();
  UsbBoard board(std::move(options));
  return board.run();
}
