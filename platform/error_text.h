// The shape of an error that is told by its text alone: the base of the named error types of the
// folders (`PlatformError`, `HttpError`, `ServerError`, `DesktopError`, `NotifyError`,
// `SyncError`). Each folder names its own type, so a signature says whose failure it returns;
// text() is what the user or the log is shown, byte for byte.
//
// Every error type of the tree is read the same way: text() gives its words. A type that holds
// them (this one) returns what it holds; a type that makes them from its fields (a kind, a status,
// a position) makes them there. Fields are for making an error and for the parts a caller acts
// on; no caller assembles an error's words from them.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace zv::platform {

struct ErrorText {
  ErrorText() = default;
  // Implicit: a failure is made from its text, as in std::unexpected("...").
  ErrorText(std::string text) : text_(std::move(text)) {}
  ErrorText(const char* text) : text_(text) {}

  const std::string& text() const { return text_; }

  bool operator==(const ErrorText&) const = default;

 private:
  std::string text_;
};

// The text, for test output and streams.
std::ostream& operator<<(std::ostream& out, const ErrorText& error);

// The error of platform/ calls: the system's or our own text.
struct PlatformError : ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::platform
