/*
 * Checks verify_update_signature with real signatures from a test signer. Good signatures in both
 * minisign forms must pass. For the refusals, one good signature file is split into lines, altered
 * in one place and joined again, and the exact error text shows which check caught it.
 */
#include "desktop/update/update_signature.h"

#include <gtest/gtest.h>

#include "desktop/update/testing/minisign_signer.h"

namespace zv::desktop {
namespace {

using testing::MinisignSigner;

// A view only: the string must stay alive while the span is in use.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The signature file's four lines, decoded from base64, and back.
std::vector<std::string> sig_lines(const std::string& sig64) {
  std::string file = *decode_base64(sig64);
  std::vector<std::string> out;
  for (size_t at = 0; at < file.size();) {
    size_t end = file.find('\n', at);
    out.push_back(file.substr(at, end - at));
    at = end + 1;
  }
  return out;
}
std::string join(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& l : lines) file += l + "\n";
  return MinisignSigner::base64(file);
}

TEST(UpdateSignature, BothFormsOfAGoodSignatureHold) {
  MinisignSigner signer;
  const std::string package = "the package's bytes\n";
  // The second argument picks the form: true signs the package's hash, false the package itself.
  EXPECT_TRUE(verify_update_signature(bytes(package), signer.sign(package, true),
                                      signer.public_key_base64()));
  EXPECT_TRUE(verify_update_signature(bytes(package), signer.sign(package, false),
                                      signer.public_key_base64()));
  EXPECT_TRUE(verify_update_signature(bytes(""), signer.sign(""), signer.public_key_base64()));
}

TEST(UpdateSignature, EveryForgeryIsRefused) {
  MinisignSigner signer, other;
  const std::string package = "the package's bytes\n";
  const std::string key = signer.public_key_base64();
  const std::string good = signer.sign(package);

  std::string changed = package;
  // Flips the lowest bit of the first byte, turning 't' into 'u', so the length stays the same.
  changed[0] ^= 1;
  std::vector<std::string> comment = sig_lines(good);
  // The package's own signature still holds here; it takes the global signature to notice the new
  // text.
  comment[2] = "trusted comment: timestamp:0\tfile:other";
  std::vector<std::string> algorithm = sig_lines(good);
  {
    std::string raw = *decode_base64(algorithm[1]);
    raw[1] = 'd';  // "Ed" on a prehashed signature: checked over the wrong message
    algorithm[1] = MinisignSigner::base64(raw);
  }
  std::vector<std::string> unknown = sig_lines(good);
  {
    std::string raw = *decode_base64(unknown[1]);
    // "XD" is neither of the two known marks. The key id is left alone, but the algorithm is
    // looked at first.
    raw[0] = 'X';
    unknown[1] = MinisignSigner::base64(raw);
  }
  std::vector<std::string> no_global = sig_lines(good);
  // Three lines remain, so the file is refused by its shape, before a signature is checked.
  no_global.pop_back();

  struct Case {
    const char* what;
    std::string package, signature, key, error;
  } cases[] = {
      {"changed package", changed, good, key, "the signature does not match the package"},
      {"another key's signature", package, other.sign(package), key,
       "the signature was made with another key"},
      {"another key configured", package, good, other.public_key_base64(),
       "the signature was made with another key"},
      {"changed trusted comment", package, join(comment), key,
       "the signature's trusted comment does not match"},
      {"algorithm switched", package, join(algorithm), key,
       "the signature does not match the package"},
      {"unknown algorithm", package, join(unknown), key,
       "the signature's algorithm is not supported"},
      {"no global signature", package, join(no_global), key,
       "the signature is not a minisign signature"},
      {"missing signature", package, "", key, "the update has no signature"},
      {"not base64", package, "%%%", key, "the signature is not base64"},
      {"not a signature file", package, MinisignSigner::base64("hello\n"), key,
       "the signature is not a minisign signature"},
      {"no key configured", package, good, "",
       "the update public key is not a minisign public key"},
      {"key not base64", package, good, "***", "the update public key is not base64"},
  };
  for (const auto& c : cases) {
    auto verified = verify_update_signature(bytes(c.package), c.signature, c.key);
    // Stops at an accepted forgery, since error() may not be read from a result that succeeded.
    ASSERT_FALSE(verified) << c.what;
    // Comparing the whole text makes sure that a case fails at the check it was written for and
    // not at an earlier one.
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace zv::desktop
