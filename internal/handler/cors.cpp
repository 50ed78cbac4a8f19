/*
 * Supplies the CORS headers, the pre-flight routes and static file serving. Both route builders
 * spread one shared handler over patterns of one to seven path segments, so deeper paths match
 * none of them. For a static request, Exists first checks the disk under root, and only then does
 * ServeFile open the file through the wrapped file system.
 */
#include "internal/handler/cors.h"

#include <sys/stat.h>

#include "platform/http/path.h"

namespace handler {

void SetCorsHeaders(platform::http::Headers& h) {
  h.Set("Access-Control-Allow-Origin", "*");
  h.Set("Access-Control-Max-Age", "86400");
  h.Set("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, UPDATE, OPTIONS");
  h.Set("Access-Control-Allow-Headers",
        "token, Origin, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization");
  h.Set("Access-Control-Expose-Headers", "Content-Length, Content-Disposition");
  h.Set("Access-Control-Allow-Credentials", "true");
}

platform::http::Middleware CorsMiddleware() {
  return [](platform::http::Handler next) -> platform::http::Handler {
    return [next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      // Set before next runs, because headers added after the handler has started its reply could
      // come too late.
      SetCorsHeaders(w.Header());
      next(w, r);
    };
  };
}

namespace {

// "", ":1", ":1/:2", ... ":1/:2/:3/:4/:5/:6/:7" for i = 1..7.
std::vector<std::string> VariablePaths() {
  std::vector<std::string> out;
  std::string p;
  for (int i = 1; i <= 7; ++i) {
    if (i > 1) {
      p += "/";
    }
    // The separator goes in before every segment but the first, so p grows from ":1" to ":1/:2"
    // and each stage is kept as its own pattern.
    p += ":" + std::to_string(i);
    out.push_back(p);
  }
  return out;
}

}  // namespace

std::vector<platform::http::Route> CorsCheck() {
  platform::http::Handler preflight = [](platform::http::ResponseWriter& w, platform::http::Request&) {
    SetCorsHeaders(w.Header());
    w.WriteHeader(204);
  };
  std::vector<platform::http::Route> routes;
  for (const auto& p : VariablePaths()) {
    // The patterns carry no leading slash, so it is added here; Static relies on its prefix to end
    // in one.
    routes.push_back({"OPTIONS", "/" + p, preflight, true});
  }
  return routes;
}

platform::Result<std::unique_ptr<platform::http::File>> OnlyFilesFS::Open(std::string_view name) const {
  auto f = fs_->Open(name);
  if (!f) {
    return platform::Fail(f.error());
  }
  return std::unique_ptr<platform::http::File>(new NeuteredReaddirFile(std::move(*f)));
}

std::shared_ptr<const platform::http::FileSystem> Dir(std::string root, bool list_directory) {
  auto fs = std::make_shared<const platform::http::DirFileSystem>(std::move(root));
  if (list_directory) {
    return fs;
  }
  return std::make_shared<const OnlyFilesFS>(fs);
}

bool LocalFileSystem::Exists(std::string_view prefix, std::string_view path) const {
  // An empty prefix is refused outright, so Static with an empty prefix would answer every request
  // with an empty body.
  if (prefix.empty() || !path.starts_with(prefix)) {
    return false;
  }
  // With prefix "/asserts/", root "asserts" and path "/asserts/a/../b.png", rest is "a/../b.png"
  // and the name becomes "asserts/b.png". The slash put in front also separates root from the
  // name.
  std::string_view rest = path.substr(prefix.size());
  // Rooted cleaning keeps the name inside root whatever the request says.
  std::string name = root_ + platform::http::CleanPath("/" + std::string(rest));
  // stat stops reading at a NUL, so it would test a shorter name than the one requested.
  if (name.find('\0') != std::string::npos) {
    return false;
  }
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    return false;
  }
  // Anything that is not a directory passes here; a directory without indexes still needs an
  // index.html.
  if (!S_ISDIR(st.st_mode) || indexes_) {
    return true;
  }
  return ::stat((name + "/index.html").c_str(), &st) == 0;
}

std::shared_ptr<LocalFileSystem> LocalFile(std::string root, bool indexes) {
  // Dir gets a copy of root, which must happen before root is moved into the LocalFileSystem on
  // the next line.
  auto fs = Dir(root, indexes);
  return std::make_shared<LocalFileSystem>(std::move(fs), std::move(root), indexes);
}

std::vector<platform::http::Route> Static(std::string url_prefix, std::shared_ptr<const ServeFileSystem> fs) {
  // The handler copies the prefix, since url_prefix is still needed for the patterns below, and
  // shares ownership of fs, which keeps it alive as long as the routes.
  platform::http::Handler serve = [prefix = url_prefix, fs](platform::http::ResponseWriter& w,
                                                            platform::http::Request& r) {
    if (!fs->Exists(prefix, r.path)) {
      return;  // HTTP 200, empty body
    }
    std::string_view p = r.path;
    if (p.starts_with(prefix)) {
      p.remove_prefix(prefix.size());
    }
    platform::http::ServeFile(w, r, *fs, p);
  };
  std::vector<platform::http::Route> routes;
  for (const auto& p : VariablePaths()) {
    routes.push_back({"GET", url_prefix + p, serve, true});
  }
  return routes;
}

}  // namespace handler
