/*
 * Streams an error as its text alone, derived error types included.
 */
#include "platform/error_text.h"

#include <ostream>

namespace zv::platform {

std::ostream& operator<<(std::ostream& out, const ErrorText& error) { return out << error.text(); }

}  // namespace zv::platform
