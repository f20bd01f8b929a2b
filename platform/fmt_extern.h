// The formatting engine is compiled once, in the shared fmt library. Every call of fmt::format
// or a log line with arguments reaches fmt::detail::vformat_to<char>; declaring that
// instantiation extern keeps each file from compiling and optimizing its own copy of the whole
// engine (float and integer writers included), which was most of a small file's compile time.
#pragma once

#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
namespace fmt {
inline namespace v9 {
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<buffer_context<char>>, locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
