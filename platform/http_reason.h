// The reason phrases of HTTP status codes as RFC 9110 lists them ("404 Not Found"): the one table
// of them, for the server's status lines and the client's error texts.
#pragma once

#include <optional>
#include <string_view>

namespace zv::platform {

// The phrase RFC 9110 gives `status`; nothing for a code it does not define.
std::optional<std::string_view> rfc9110_reason_phrase(int status);

}  // namespace zv::platform
