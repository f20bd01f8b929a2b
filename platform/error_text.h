// The shape of an error that is told by its text alone: the base of the named error types of the
// folders (`PlatformError`, `HttpError`, `ServerError`, `DesktopError`, `NotifyError`,
// `SyncError`). Each folder names its own type, so a signature says whose failure it returns;
// the text is what the user or the log is shown, byte for byte.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace zv::platform {

struct ErrorText {
  std::string message;

  ErrorText() = default;
  // Implicit: a failure is made from its text, as in std::unexpected("...").
  ErrorText(std::string text) : message(std::move(text)) {}
  ErrorText(const char* text) : message(text) {}

  bool operator==(const ErrorText&) const = default;
};

// The text, for test output and streams.
std::ostream& operator<<(std::ostream& out, const ErrorText& error);

// The error of platform/ calls: the system's or our own text.
struct PlatformError : ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::platform
