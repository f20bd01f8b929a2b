/*
 * Derives the parts of a request that are matched and looked up from its raw text. Setting the URI
 * splits it at the first "?" and rebuilds segments and query together, so they stay in step with
 * uri. In both splitters cutting comes before decoding, so an encoded separator remains data.
 */
#include "http/request.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/percent_encode.h"

namespace zv::http {
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return platform::ascii_iless(a, b);
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  if (!plus_as_space) return platform::percent_decode(text);
  // "+" is a blank only where written as such: an encoded "%2B" stays a plus.
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return platform::percent_decode(spaced);
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  // At pos == size the search finds nothing and end + 1 passes the size, which ends the loop; an
  // empty path therefore gives no segments.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    // Decoding after the cut keeps "/a%2Fb" as the single segment "a/b".
    if (end > pos) out.push_back(percent_decode(path.substr(pos, end - pos), false));
    pos = end + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> split_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view field = query.substr(pos, end - pos);
    if (!field.empty()) {
      // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
      size_t eq = field.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(percent_decode(field, true), "");
      } else {
        out.emplace_back(percent_decode(field.substr(0, eq), true),
                         percent_decode(field.substr(eq + 1), true));
      }
    }
    pos = end + 1;
  }
  return out;
}

// new_uri must not be a view of this request's own uri, because that string is replaced first and
// the view is read afterwards.
void Request::set_uri(std::string_view new_uri) {
  uri = std::string(new_uri);
  size_t q = new_uri.find('?');
  // Without a "?", q is npos and substr takes the whole URI as the path.
  std::string_view path = new_uri.substr(0, q);
  raw_query = q == std::string_view::npos ? "" : std::string(new_uri.substr(q + 1));
  segments = split_path(path);
  query = split_query(raw_query);
}

std::optional<std::string> Request::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string Request::media_type() const {
  auto value = header("Content-Type");
  if (!value) return "";
  // v points into the local copy held by value, which must live until the lower-cased result is
  // made.
  std::string_view v = *value;
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return platform::ascii_lower(v);
}

}  // namespace zv::http
