/*
 * Builds the results that device calls report and puts them into words. A result carries the
 * operation's name, an error category and, on failure, the system's own code and message, which
 * the description joins into one line.
 */
#include "device/HidPlatform.h"

#include <cstring>
#include <system_error>

namespace hidfw {

// Takes errno values; codes from another numbering, such as GetLastError on Windows, would get
// unrelated text.
std::string systemErrorText(int error) { return std::generic_category().message(error); }

const char* toString(ApiError error) {
  switch (error) {
    case ApiError::None: return "success";
    case ApiError::NotFound: return "no such device";
    case ApiError::PermissionDenied: return "permission denied";
    case ApiError::Disconnected: return "device disconnected";
    case ApiError::Refused: return "refused by the device";
    case ApiError::InvalidArgument: return "invalid argument";
    case ApiError::Unsupported: return "not supported";
    case ApiError::Io: return "input/output error";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown error";
}

const char* toString(DeviceString which) {
  switch (which) {
    case DeviceString::Manufacturer: return "manufacturer";
    case DeviceString::Product: return "product";
    case DeviceString::SerialNumber: return "serial number";
  }
  return "string";
}

std::string ApiResult::describe() const {
  if (ok()) return operation + ": ok";
  std::string text = operation + ": " + toString(error);
  // The detail is added only when it says more than the category: "open: permission denied" stays
  // without brackets if the message is also "permission denied".
  if (!message.empty() && message != toString(error)) text += " (" + message + ")";
  return text;
}

ApiResult ApiResult::success(std::string op) {
  ApiResult r;
  r.operation = std::move(op);
  return r;
}

ApiResult ApiResult::failure(std::string op, ApiError e, std::string msg, int sys) {
  ApiResult r;
  r.error = e;
  r.systemError = sys;
  r.operation = std::move(op);
  r.message = std::move(msg);
  return r;
}

}  // namespace hidfw
