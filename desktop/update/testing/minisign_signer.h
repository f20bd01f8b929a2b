// A signer for tests: a fresh Ed25519 key pair made at test time (never stored), its public key in
// the form the program is configured with, and minisign signature files over packages, in base64
// as a release manifest carries them.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace zv::desktop::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  ~MinisignSigner() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

  static std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

  // The base64 form of the two-line public-key file.
  std::string public_key_base64() const {
    std::string key = "Ed" + bytes(key_id_) + bytes(public_key_);
    return base64("untrusted comment: minisign public key test\n" + base64(key) + "\n");
  }

  // The base64 form of a signature file over `package`.
  std::string sign(std::string_view package, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:0\tfile:package") const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()),
                         package.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, secret_key_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           secret_key_.data());
    }
    std::string global_input = bytes(sig) + std::string(trusted_comment);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key_.data());
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       base64(std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(sig)) +
                       "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                       base64(bytes(global)) + "\n";
    return base64(file);
  }

 private:
  template <size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace zv::desktop::testing
