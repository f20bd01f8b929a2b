// Verifies an update package against its minisign signature with the configured public key.
//
// The key is the base64 form of a two-line minisign public-key file (an untrusted comment, then
// the key line: base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key). The signature is
// the base64 form of a minisign signature file: an untrusted comment; base64 of the algorithm
// ("ED": the signature is over the package's BLAKE2b-512 hash; "Ed": over the package itself),
// the key id and the 64-byte signature; "trusted comment: " and its text; and base64 of the global
// signature over the signature and the trusted comment's text. Both signatures must hold and the
// key ids must match; any other form is refused.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/config/desktop_error.h"

namespace zv::desktop {

std::expected<void, DesktopError> verify_update_signature(std::span<const unsigned char> package,
                                                          std::string_view signature_base64,
                                                          std::string_view pubkey_base64);

// Standard base64 with padding; nothing when the text is not base64 (surrounding white space is
// ignored).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zv::desktop
