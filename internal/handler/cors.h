#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/file_server.h"
#include "platform/http/types.h"

// CORS headers, pre-flight routes and static files.
//
//   server.Use(handler::Cors(svc_ctx));
//   server.AddRoutes(handler::CorsCheck());
//   server.AddRoutes(handler::Static("/asserts/", handler::LocalFile("asserts", false)));
namespace handler {

// Sets the six CORS headers in order, each replacing any earlier value.
void SetCorsHeaders(platform::http::Headers& h);

// The CORS middleware: sets the headers, then runs the next handler.
platform::http::Middleware CorsMiddleware();
// The same, taking the service context (not used).
template <class ServiceContext>
platform::http::Middleware Cors(const ServiceContext& /*svc*/) {
  return CorsMiddleware();
}

// OPTIONS "/:1" ... "/:1/:2/:3/:4/:5/:6/:7", each answering 204 with the CORS headers.
std::vector<platform::http::Route> CorsCheck();

// What Static serves from.
class ServeFileSystem : public platform::http::FileSystem {
 public:
  virtual bool Exists(std::string_view prefix, std::string_view path) const = 0;
};

// An opened file passed straight through.
class NeuteredReaddirFile : public platform::http::File {
 public:
  explicit NeuteredReaddirFile(std::unique_ptr<platform::http::File> f) : file_(std::move(f)) {}
  platform::Result<platform::http::FileInfo> Stat() override { return file_->Stat(); }
  platform::Result<std::string> ReadAt(std::int64_t offset, std::int64_t n) override {
    return file_->ReadAt(offset, n);
  }
  platform::Result<std::vector<platform::http::FileInfo>> Readdir() override { return file_->Readdir(); }

 private:
  std::unique_ptr<platform::http::File> file_;
};

// A file system whose opened files are wrapped as NeuteredReaddirFile.
class OnlyFilesFS : public platform::http::FileSystem {
 public:
  explicit OnlyFilesFS(std::shared_ptr<const platform::http::FileSystem> fs) : fs_(std::move(fs)) {}
  platform::Result<std::unique_ptr<platform::http::File>> Open(std::string_view name) const override;

 private:
  std::shared_ptr<const platform::http::FileSystem> fs_;
};

// The file system over a directory; wrapped as OnlyFilesFS unless listings are wanted.
std::shared_ptr<const platform::http::FileSystem> Dir(std::string root, bool list_directory);

class LocalFileSystem : public ServeFileSystem {
 public:
  LocalFileSystem(std::shared_ptr<const platform::http::FileSystem> fs, std::string root, bool indexes)
      : fs_(std::move(fs)), root_(std::move(root)), indexes_(indexes) {}
  platform::Result<std::unique_ptr<platform::http::File>> Open(std::string_view name) const override {
    return fs_->Open(name);
  }
  // Whether path (below prefix) names a file, or a directory with an
  // index.html (any directory when indexes is true).
  bool Exists(std::string_view prefix, std::string_view path) const override;

 private:
  std::shared_ptr<const platform::http::FileSystem> fs_;
  std::string root_;
  bool indexes_;
};

std::shared_ptr<LocalFileSystem> LocalFile(std::string root, bool indexes);

// GET prefix + ":1" ... prefix + ":1/:2/:3/:4/:5/:6/:7", serving from fs;
// a path Exists refuses gets HTTP 200 with an empty body.
std::vector<platform::http::Route> Static(std::string url_prefix, std::shared_ptr<const ServeFileSystem> fs);

}  // namespace handler
