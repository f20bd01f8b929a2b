/*
 * Converts a domain to ASCII along one of two paths: plain ASCII without an "xn--" label is just
 * lower-cased, and everything else goes through ICU's UTS #46 processing. Both paths end in the
 * same checks for an empty result and for forbidden characters. The ICU path works in UTF-16, so
 * text is converted on the way in and narrowed again on the way out.
 */
#include "transform/url/idna.h"

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

namespace zv::transform::url {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The processor is immutable once opened and safe to share between threads.
const UIDNA* processor() {
  // A function-local static is initialised once, even when several threads arrive together. If
  // opening fails, the null pointer is kept for the life of the process, so callers must test for
  // it.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(opened);
  }();
  return idna.get();
}

// Errors that only the checks the URL Standard turns off would raise: hyphen placement
// (CheckHyphens=false) and label and name lengths (VerifyDnsLength=false).
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// Whether some label begins with "xn--" in any case; such labels need decoding and checking.
bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    // Without a further dot, find gives npos and the count becomes huge, which substr clamps to
    // the rest of the text. After a trailing dot `start` equals the size, which is still valid and
    // gives an empty label.
    std::string_view label = domain.substr(start, domain.find('.', start) - start);
    // Setting bit 0x20 folds "X" and "N" to lower case.
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = processor();
  if (idna == nullptr) return std::unexpected(UrlError::kDomainToAscii);
  // Keeps the int32_t casts below in range: the first output buffer takes about four units per
  // input byte, and the division by 8 leaves room for that.
  if (domain.size() > std::numeric_limits<int32_t>::max() / 8) {
    return std::unexpected(UrlError::kDomainToAscii);
  }

  UErrorCode status = U_ZERO_ERROR;
  int32_t length16 = 0;
  // A UTF-8 byte never yields more than one UTF-16 unit, so the input size plus a terminator is
  // enough.
  std::vector<UChar> source(domain.size() + 1);
  u_strFromUTF8WithSub(source.data(), static_cast<int32_t>(source.size()), &length16, domain.data(),
                       static_cast<int32_t>(domain.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::unexpected(UrlError::kDomainToAscii);

  std::vector<UChar> dest(source.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // ICU calls do nothing when handed a failed status, so the overflow from the first attempt
    // must be cleared before the second.
    status = U_ZERO_ERROR;
    int32_t written = uidna_nameToASCII(idna, source.data(), length16, dest.data(),
                                        static_cast<int32_t>(dest.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so one retry is enough.
      dest.resize(static_cast<std::size_t>(written) + 1);
      continue;
    }
    // ICU reports faults in the name itself through info.errors, while status covers failures of
    // the call, so both are tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      return std::unexpected(UrlError::kDomainToAscii);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(written));
    for (int32_t i = 0; i < written; ++i) {
      // Narrowing to char loses nothing below 0x80.
      if (dest[i] >= 0x80) return std::unexpected(UrlError::kDomainToAscii);
      out += static_cast<char>(dest[i]);
    }
    return out;
  }
  return std::unexpected(UrlError::kDomainToAscii);
}

}  // namespace

// "%" is absent here because opaque hosts may carry percent escapes; the domain check adds it.
bool is_forbidden_host_code_point(unsigned char byte) {
  switch (byte) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char byte) {
  return is_forbidden_host_code_point(byte) || byte <= 0x1f || byte == '%' || byte == 0x7f;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // For plain ASCII the mapping is lower-casing and nothing can be rejected.
    result = platform::ascii_lower(domain);
  } else {
    std::expected<std::string, UrlError> mapped = uts46_to_ascii(domain);
    if (!mapped) return mapped;
    result = std::move(*mapped);
  }
  // Empty-label errors are ignored above, so a name that maps to nothing, such as a lone soft
  // hyphen, is caught here.
  if (result.empty()) return std::unexpected(UrlError::kDomainToAscii);
  // This runs on the mapped text, since mapping can turn a non-ASCII character into a forbidden
  // ASCII one.
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return std::unexpected(UrlError::kDomainInvalidCodePoint);
    }
  }
  return result;
}

}  // namespace zv::transform::url
