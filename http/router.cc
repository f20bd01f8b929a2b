/*
 * Routes are compiled into lists of typed segments when mounted and kept sorted, so that a request
 * is served by one walk down the table. dispatch and needs both judge a route through matches,
 * which keeps what is prepared before the body is read in step with what dispatch may run.
 * Mounting changes the table without a lock, so it belongs before other threads start dispatching;
 * the two request methods just read it.
 */
#include "http/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "platform/log.h"
#include "platform/utf8.h"

namespace zv::http {
namespace {

auto log() { return platform::logger("zv_server::http"); }

std::string_view format_media_type(BodyFormat format) {
  switch (format) {
    case BodyFormat::kJson:
      return "application/json";
    case BodyFormat::kMultipart:
      return "multipart/form-data";
    case BodyFormat::kNone:
      break;
  }
  return "";
}

// The request's path without its query, for messages.
std::string request_path(const Request& request) {
  std::string_view uri = request.uri;
  return std::string(uri.substr(0, uri.find('?')));
}

// Parameters are text: a segment whose percent-decoding is no valid UTF-8 does not read as one.
bool params_are_text(const PathParams& params) {
  for (const auto& [name, value] : params.named) {
    if (!platform::is_valid_utf8(value)) return false;
  }
  for (const std::string& segment : params.trailing) {
    if (!platform::is_valid_utf8(segment)) return false;
  }
  return true;
}

}  // namespace

const std::string& PathParams::get(std::string_view name) const {
  // The result is a reference, so the empty string for an absent name has to outlive the call.
  static const std::string kEmpty;
  auto it = named.find(name);
  return it == named.end() ? kEmpty : it->second;
}

std::expected<void, HttpError> Router::mount(std::string_view base, std::vector<Route> routes) {
  if (base.empty() || base.front() != '/') {
    return std::unexpected("invalid mount point '" + std::string(base) + "'");
  }
  std::vector<Segment> base_segments;
  for (std::string& s : split_path(base)) {
    // A mount point takes no parameters: its segments are compiled as static ones and compared
    // literally.
    if (s.find_first_of("<>") != std::string::npos) {
      return std::unexpected("invalid mount point '" + std::string(base) + "'");
    }
    base_segments.push_back({SegmentKind::kStatic, std::move(s)});
  }
  for (Route& route : routes) {
    if (route.path.empty() || route.path.front() != '/') {
      return std::unexpected("invalid route path '" + route.path + "'");
    }
    Compiled c;
    c.segments = base_segments;
    std::vector<std::string> parts;
    {
      std::string_view p = route.path;
      size_t pos = 0;
      // Empty pieces are skipped, so "/" yields no parts and the route answers the mount point
      // itself. After the last piece pos is size + 1, which ends the loop.
      while (pos <= p.size()) {
        size_t end = p.find('/', pos);
        if (end == std::string_view::npos) end = p.size();
        if (end > pos) parts.emplace_back(p.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      if (part.size() >= 2 && part.front() == '<' && part.back() == '>') {
        std::string name = part.substr(1, part.size() - 2);
        bool trailing = name.size() > 2 && name.ends_with("..");
        if (trailing) {
          // A trailing parameter takes all that remains of the path, so a segment after it could
          // not be matched.
          if (i + 1 != parts.size()) {
            return std::unexpected("trailing parameter not last in '" + route.path + "'");
          }
          c.segments.push_back({SegmentKind::kTrailing, name.substr(0, name.size() - 2)});
        } else {
          c.segments.push_back({SegmentKind::kDynamic, name});
        }
      } else if (part.find_first_of("<>") != std::string::npos) {
        return std::unexpected("invalid route path '" + route.path + "'");
      } else {
        c.segments.push_back({SegmentKind::kStatic, part});
      }
    }
    // The move empties route, so the error messages that quote route.path must come before it.
    c.route = std::move(route);
    // The order counts across mounts, so an otherwise equal route mounted earlier is tried first.
    c.order = routes_.size();
    routes_.push_back(std::move(c));
  }
  std::stable_sort(routes_.begin(), routes_.end(), less);
  return {};
}

bool Router::less(const Compiled& a, const Compiled& b) {
  if (a.route.rank != b.route.rank) return a.route.rank < b.route.rank;
  size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    // The first differing kind decides, by the enum's numbers; the texts play no part.
    // "/<id>/events/count" goes before "/<id>/events/<event>" because kStatic (0) is below
    // kDynamic (1) in the last place.
    if (a.segments[i].kind != b.segments[i].kind) {
      return a.segments[i].kind < b.segments[i].kind;
    }
  }
  return a.order < b.order;
}

// Parameters are stored while the segments are walked, so a failed match can leave some behind.
// Callers pass a fresh PathParams for each route.
Router::Match Router::matches(const Compiled& c, const Request& request, const std::string& method,
                              PathParams& params) {
  // The comparison is exact, so "post" reaches "*" routes but not "POST" ones. Both callers turn
  // HEAD into GET beforehand.
  if (c.route.method != method && c.route.method != "*") return Match::kNo;
  const auto& segs = request.segments;
  size_t i = 0;
  for (const Segment& s : c.segments) {
    if (s.kind == SegmentKind::kTrailing) {
      params.trailing.assign(segs.begin() + static_cast<std::ptrdiff_t>(i), segs.end());
      i = segs.size();
      break;
    }
    if (i >= segs.size()) return Match::kNo;
    if (s.kind == SegmentKind::kStatic) {
      if (segs[i] != s.text) return Match::kNo;
    } else {
      params.named[s.text] = segs[i];
    }
    ++i;
  }
  // Segments left over mean the request goes deeper than the route: "/api/0/buckets" stops at 3 of
  // the 4 segments in "/api/0/buckets/b".
  if (i != segs.size()) return Match::kNo;
  if (c.route.format != BodyFormat::kNone &&
      request.media_type() != format_media_type(c.route.format)) {
    return Match::kOtherFormat;
  }
  return Match::kYes;
}

Response Router::dispatch(Request& request) const {
  // HEAD is matched as GET, but the handler still sees the request's own method, and the response
  // is returned with its body.
  std::string method = request.method == "HEAD" ? "GET" : request.method;
  int status = 404;
  std::string message;
  for (const Compiled& c : routes_) {
    PathParams params;
    Match match = matches(c, request, method, params);
    if (match == Match::kNo) continue;
    if (match == Match::kOtherFormat) {
      // The first route with another body type words the message, and a later forward may replace
      // it. Once a forward has set another status, a type mismatch no longer changes the answer.
      if (status == 404 && message.empty()) {
        message = fmt::format(
            "{} {} takes a body of type {}: send it with the header "
            "Content-Type: {}",
            request.method, request_path(request), format_media_type(c.route.format),
            format_media_type(c.route.format));
      }
      continue;
    }
    if (!params_are_text(params)) {
      log()->warn("Route {} forwarded with 422: a path parameter is not valid UTF-8", c.route.name);
      status = 422;
      message = "A path parameter is not valid UTF-8";
      continue;
    }
    Outcome outcome;
    // What was thrown goes to the log and the client gets just the plain 500 text. An unset
    // handler ends here too, since calling an empty std::function throws std::bad_function_call.
    try {
      outcome = c.route.handler(request, params);
    } catch (const std::exception& e) {
      log()->error("Route {} failed: {}", c.route.name, e.what());
      return default_error(500);
    } catch (...) {
      log()->error("Route {} failed", c.route.name);
      return default_error(500);
    }
    if (auto* response = std::get_if<Response>(&outcome)) return std::move(*response);
    const Forward& forward = std::get<Forward>(outcome);
    log()->warn("Route {} forwarded with {}: {}", c.route.name, forward.status, forward.reason);
    // The latest forward replaces both values, even with an empty reason; in that case a status
    // other than 404 is answered with its reason phrase.
    status = forward.status;
    message = forward.reason;
  }
  if (message.empty() && status == 404) {
    message = fmt::format("Nothing is served at {} {}", request.method, request_path(request));
  }
  if (message.empty()) return default_error(status);
  return default_error(status, std::move(message));
}

RouteNeeds Router::needs(const Request& request) const {
  std::string method = request.method == "HEAD" ? "GET" : request.method;
  RouteNeeds needs;
  // The walk does not stop at the first match, because a route that forwards hands the request to
  // the next one. Overwriting the body format loses nothing: a matching format equals the
  // request's media type, so two matches cannot name different ones.
  for (const Compiled& c : routes_) {
    PathParams params;
    if (matches(c, request, method, params) != Match::kYes) continue;
    if (c.route.format != BodyFormat::kNone) needs.body = c.route.format;
    needs.slow = needs.slow || c.route.slow;
  }
  return needs;
}

}  // namespace zv::http
