/*
 * Answers requests for the dashboard's files and for configured static folders. The dashboard
 * routes all end in serve_asset, which tries the override folder on disk, falls back to the
 * embedded table and picks the content type from the extension. Folder routes first pass their
 * trailing segments through trailing_relative_path, which resolves ".." and may refuse the request
 * before any lookup. The static folder route stands apart: it applies its own segment rule and
 * reads from disk only.
 */
#include "server/endpoints/assets.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "server/endpoints/webui_table.h"

namespace zv::server::endpoints {
namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

// Extensions in lower case. Source maps ("map") stay out on purpose.
constexpr TypeRow kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "application/font-woff"},
    {"txt", "text/plain; charset=utf-8"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"xml", "text/xml; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"csv", "text/csv; charset=utf-8"},
};

// A missing file, a directory and a failed read all give none, so callers cannot tell them apart.
// The error_code overload keeps a failed lookup from throwing.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // A NUL (decoded from "%00") would end the name the system sees, serving another file.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The caller must deal with ".." before asking: it starts with "." and would be refused here
// instead of dropping a segment.
bool refused_segment(std::string_view s) {
  if (s.starts_with(".") || s.starts_with("*")) return true;
  if (s.ends_with(":") || s.ends_with("<") || s.ends_with(">")) return true;
  return s.find_first_of("/\\:") != std::string_view::npos;
}

http::Outcome answer_asset(const ServerState& state, std::string_view relative) {
  auto found = serve_asset(state, relative);
  if (!found) return http::default_error(404);
  http::Response r;
  r.set_header("Content-Type", found->first);
  r.body = std::move(found->second);
  return r;
}

// The handler keeps its own shared_ptr to the state, so the state lives at least as long as the
// route.
http::Route file_route(std::shared_ptr<const ServerState> state, std::string name, std::string path,
                       std::string relative) {
  http::Route route{
      .name = std::move(name),
      .method = "GET",
      .path = std::move(path),
      .handler = [state, relative](http::Request&, const http::PathParams&) -> http::Outcome {
        return answer_asset(*state, relative);
      }};
  return route;
}

http::Route folder_route(std::shared_ptr<const ServerState> state, std::string name,
                         std::string folder) {
  http::Route route{
      .name = std::move(name),
      .method = "GET",
      .path = "/" + folder + "/<file..>",
      .handler = [state, folder](http::Request&, const http::PathParams& params) -> http::Outcome {
        auto relative = trailing_relative_path(folder, params.trailing);
        // A refused segment is forwarded as 422, which sets it apart from a well-formed path with
        // no file behind it, answered 404.
        if (!relative) return http::Forward{422, "the path holds a refused segment"};
        return answer_asset(*state, *relative);
      }};
  return route;
}

}  // namespace

std::optional<std::string_view> embedded_asset(std::string_view path) {
  auto files = embedded_files();
  // The binary search needs the table sorted by path in byte order; out of order, it could miss
  // entries that exist. It stops at the first path not less than the one asked for, so a missing
  // path lands on its successor or on the end, and both must be ruled out below.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(it->data), it->size);
}

// Only the text after the last dot of the last segment counts. "css/a.b.css" gives "css", while
// "a.d/noext" has its dot in the folder name and gets the fallback type.
std::string_view content_type_for(std::string_view path) {
  std::string_view last = path.substr(
      path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = platform::ascii_lower(last.substr(dot + 1));
  for (const TypeRow& row : kTypes) {
    if (row.extension == ext) return row.type;
  }
  return "application/octet-stream";
}

std::optional<std::pair<std::string, std::string>> serve_asset(const ServerState& state,
                                                               std::string_view relative) {
  std::string text(relative);
  std::optional<std::string> bytes;
  // The text must be relative: with an absolute path on the right, the path operator "/" would
  // discard the override folder.
  if (state.asset_path) bytes = read_whole_file(*state.asset_path / text);
  if (!bytes) {
    // The disk lookup used the text as given; from here on backslashes count as separators, for
    // the table lookup and for the content type.
    std::replace(text.begin(), text.end(), '\\', '/');
    auto embedded = embedded_asset(text);
    if (!embedded) return std::nullopt;
    bytes = std::string(*embedded);
  }
  return std::make_pair(std::string(content_type_for(text)), std::move(*bytes));
}

// For "js" and the segments "a", "..", "b.js", "a" is collected, dropped again, and the result is
// "js/b.js". Segments are judged as they are met, so a refused one fails the whole path even if a
// later ".." would have dropped it. No segments give the bare folder name, which read_whole_file
// turns down as it is not a regular file.
std::optional<std::string> trailing_relative_path(std::string_view folder,
                                                  const std::vector<std::string>& segments) {
  std::vector<std::string_view> collected;
  for (const std::string& s : segments) {
    if (s == "..") {
      if (!collected.empty()) collected.pop_back();
      continue;
    }
    if (refused_segment(s)) return std::nullopt;
    collected.push_back(s);
  }
  std::string out(folder);
  for (std::string_view s : collected) {
    out += "/";
    out += s;
  }
  return out;
}

// These routes reach a top-level file only if it is listed here by name; the four folder routes
// pass on whatever lies below their folder.
std::vector<http::Route> dashboard_routes(std::shared_ptr<const ServerState> state) {
  return {
      file_route(state, "root_index", "/", "index.html"),
      file_route(state, "root_favicon", "/favicon.ico", "favicon.ico"),
      folder_route(state, "root_fonts", "fonts"),
      folder_route(state, "root_css", "css"),
      folder_route(state, "root_js", "js"),
      folder_route(state, "root_static", "static"),
      file_route(state, "root_dark", "/dark.css", "dark.css"),
      file_route(state, "root_logo", "/logo.png", "logo.png"),
      file_route(state, "root_manifest", "/manifest.json", "manifest.json"),
  };
}

http::Route static_folder_route(std::filesystem::path folder) {
  http::Route route{
      .name = "custom_static",
      .method = "GET",
      .path = "/<path..>",
      .rank = 10,
      .handler = [folder](http::Request&, const http::PathParams& params) -> http::Outcome {
        std::filesystem::path path = folder;
        // Unlike in the folder routes, ".." is not resolved: it starts with "." and so ends in a
        // 404.
        for (const std::string& s : params.trailing) {
          // No dot-files, no climbing out, no separators inside a segment.
          if (s.starts_with(".") || s.find_first_of("/\\") != std::string::npos) {
            return http::Forward{404, "hidden or unsafe path segment"};
          }
          path /= s;
        }
        std::error_code ec;
        // This holds at every depth, so a subfolder also answers with its own index.html; where
        // there is none, the read below fails and gives 404.
        if (std::filesystem::is_directory(path, ec)) path /= "index.html";
        auto bytes = read_whole_file(path);
        if (!bytes) return http::Forward{404, "no such file"};
        http::Response r;
        r.set_header("Content-Type", std::string(content_type_for(path.filename().string())));
        r.body = std::move(*bytes);
        return r;
      }};
  return route;
}

}  // namespace zv::server::endpoints
