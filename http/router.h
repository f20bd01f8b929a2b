// The route table. A route has a method ("*" for any method token, in any letter case), a path
// under its mount point made of static segments,
// dynamic segments "<name>" (one segment) and an optional trailing "<name..>" (all remaining
// segments, none included), and optionally the body format it accepts (then it matches only
// requests with that media type). A path of "/" under a mount point answers the mount point with
// and without a trailing slash, since empty segments do not count. The query string takes no part
// in matching: a handler reads the fields it declares and may forward.
//
// Dispatch tries every matching route in rank order (lower rank first, then static segments
// before dynamic ones before trailing ones). A handler answers, or forwards with a status (a
// parameter that does not read as its type forwards with 422; so does, before the handler runs, a
// dynamic or trailing segment that does not decode to valid UTF-8); when no route answers, the
// status of the last forward is the answer, 404 when nothing matched. A handler that throws ends
// its request with 500.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/http_error.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::http {

enum class BodyFormat { kNone, kJson, kMultipart };

struct PathParams {
  std::map<std::string, std::string, std::less<>> named;
  std::vector<std::string> trailing;

  // The named parameter, "" when absent.
  const std::string& get(std::string_view name) const;
};

struct Forward {
  int status = 404;
  std::string reason;  // logged at warning level
};

using Outcome = std::variant<Response, Forward>;
using Handler = std::function<Outcome(Request&, const PathParams&)>;

struct Route {
  std::string name;  // may be empty
  std::string method;  // "*": every method
  std::string path;
  BodyFormat format = BodyFormat::kNone;
  int rank = 0;
  Handler handler;
  // The handler may take long (a query, an export, an import): the server runs it away from the
  // threads that carry the connections.
  bool slow = false;
};

// What the routes a request reaches need before its body is read and its handler runs.
struct RouteNeeds {
  BodyFormat body = BodyFormat::kNone;  // the body format a matching route reads
  bool slow = false;                    // a matching route may take long
};

class Router {
 public:
  // Adds `routes` under the mount point `base`. Fails for a malformed base or path.
  std::expected<void, HttpError> mount(std::string_view base, std::vector<Route> routes);

  Response dispatch(Request& request) const;

  // What the routes that match `request` by method, path and body type need of it.
  RouteNeeds needs(const Request& request) const;

 private:
  enum class SegmentKind { kStatic = 0, kDynamic = 1, kTrailing = 2 };
  struct Segment {
    SegmentKind kind;
    std::string text;  // the static text or the parameter name
  };
  struct Compiled {
    Route route;
    std::vector<Segment> segments;
    size_t order = 0;
  };

  enum class Match { kNo, kOtherFormat, kYes };
  static bool less(const Compiled& a, const Compiled& b);
  // kOtherFormat: the method and path match, the body's media type does not.
  static Match matches(const Compiled& c, const Request& request, const std::string& method,
                       PathParams& params);

  std::vector<Compiled> routes_;
};

}  // namespace zv::http
