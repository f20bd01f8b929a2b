/*
 * Decides whether a downloaded package may be installed, by checking it against a minisign
 * signature and the configured public key. Both arrive as base64 of a whole text file, so decoding
 * happens twice: once for the file, then again for the line inside it that carries the key or
 * signature. verify_update_signature takes the key apart first, then the signature file, compares
 * their key ids, and lastly checks the two Ed25519 signatures. The first step that fails returns
 * its own reason, and success is reached only past the last one.
 */
#include "desktop/update/update_signature.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace zv::desktop {
namespace {

constexpr size_t kKeyIdBytes = 8;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

// The file's lines without their line ends.
std::vector<std::string_view> lines(std::string_view text) {
  // These are views into the caller's text, which must outlive them. A final line end adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool sodium_ready() {
  // Set up once, at the first call, even when several threads arrive together. sodium_init returns
  // 1 when the library was already initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  text = trim(text);
  // Four characters hold three bytes; the extra 3 makes up for the division rounding down. A
  // 56-character key line gets 14 * 3 + 3 = 45 bytes of room for its 42, and resize() then cuts
  // the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // With no characters to ignore and no end pointer, libsodium refuses white space inside the text
  // and anything left over after it.
  if (!sodium_ready() || sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                                           text.data(), text.size(), nullptr, &length, nullptr,
                                           sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::expected<void, DesktopError> verify_update_signature(std::span<const unsigned char> package,
                                                          std::string_view signature_base64,
                                                          std::string_view pubkey_base64) {
  using Fail = std::unexpected<std::string>;
  if (!sodium_ready()) return Fail("the signature library cannot start");

  // The public key.
  auto key_file = decode_base64(pubkey_base64);
  if (!key_file) return Fail("the update public key is not base64");
  auto key_lines = lines(*key_file);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:")) {
    return Fail("the update public key is not a minisign public key");
  }
  auto key = decode_base64(key_lines[1]);
  if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      key->compare(0, 2, "Ed") != 0) {
    return Fail("the update public key is not a minisign Ed25519 public key");
  }
  const auto* key_id = reinterpret_cast<const unsigned char*>(key->data() + 2);
  const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);

  // The signature file.
  if (trim(signature_base64).empty()) return Fail("the update has no signature");
  auto sig_file = decode_base64(signature_base64);
  if (!sig_file) return Fail("the signature is not base64");
  auto sig_lines = lines(*sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with(kTrusted)) {
    return Fail("the signature is not a minisign signature");
  }
  auto sig = decode_base64(sig_lines[1]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) {
    return Fail("the signature is not a minisign signature");
  }
  // The two marks differ only in the case of the second letter, so this comparison must stay
  // case-sensitive.
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) {
    return Fail("the signature's algorithm is not supported");
  }
  // Comparing ids gives a clearer reason when the keys differ. It proves nothing by itself; the
  // checks with public_key do that.
  if (std::memcmp(sig->data() + 2, key_id, kKeyIdBytes) != 0) {
    return Fail("the signature was made with another key");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);

  // The package's signature, over its BLAKE2b-512 hash when prehashed.
  int verified;
  if (prehashed) {
    // The largest BLAKE2b output, 64 bytes, is the 512-bit form that minisign signs. The hash is
    // made without a key.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, package.data(), package.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash, sizeof hash, public_key);
  } else {
    verified = crypto_sign_verify_detached(signature, package.data(), package.size(), public_key);
  }
  if (verified != 0) return Fail("the signature does not match the package");

  // The global signature binds the trusted comment to the signature.
  auto global = decode_base64(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return Fail("the signature's trusted comment is not signed");
  }
  // Built from the 64 raw signature bytes, without algorithm or key id, followed by the comment
  // text after its label. The length is passed because the bytes may include zeros.
  std::string signed_text(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_text += sig_lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), public_key) != 0) {
    return Fail("the signature's trusted comment does not match");
  }
  return {};
}

}  // namespace zv::desktop
