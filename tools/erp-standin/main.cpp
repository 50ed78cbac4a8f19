// erp-standin: a local stand-in for the business ERP. It serves every method
// of the gRPC service transform.Transform (plaintext HTTP/2) from a JSON
// fixture file, and logs each call it receives.
//
// Usage:
//   erp-standin [--listen HOST:PORT] [--fixture FILE] [--log FILE]
//     --listen   address to serve on (default 127.0.0.1:8081; port 0 picks a
//                free one). "listening on HOST:PORT" is printed once ready.
//     --fixture  the fixture file (default tools/erp-standin/fixture.json).
//                It is re-read whenever its modification time or size
//                changes, so a test can rewrite it (write a temporary file
//                and rename it over the old one) between calls.
//     --log      append one JSON line per received call to FILE (default:
//                standard output), written before the call is answered:
//                  {"method":"/transform.Transform/GetUser",
//                   "request":{...the request, schema field names...},
//                   "metadata":{"app":"a","token":"t","x-trace-id":"..."},
//                   "timeout_ms":1998}
//                metadata holds the caller's own keys (not grpc-* or
//                user-agent); timeout_ms is the time left until the call's
//                deadline when it arrived, -1 without a deadline.
//
// Fixture: a JSON object keyed by method name ("GetUser", "GetErpRole", ...).
// A method missing from it answers an empty reply. Each method entry may hold:
//   "reply":      the reply message as JSON (schema field names or proto JSON
//                 names; 64-bit integers as numbers or strings);
//   "reply_hex":  the reply's exact wire bytes in hex, sent unchecked (for
//                 unknown fields or invalid text);
//   "delay_ms":   wait this long before answering;
//   "fail":       {"code": 14 or "UNAVAILABLE", "message": "..."} answer with
//                 this status instead of a reply;
//   "replies":    [{"match": {...}, ...}] rules tried in order: a rule whose
//                 "match" keys all equal the request's fields (schema names,
//                 empty fields absent) applies, and its own "reply",
//                 "reply_hex", "delay_ms" and "fail" take the place of the
//                 method's. When no rule matches, the method's keys apply.
// Example:
//   {"GetErpRole": {"replies": [
//       {"match": {"mobile": "13800000001"}, "reply": {"user_id": "u1", "role": "LAMK"}},
//       {"match": {"user_id": "u1"}, "reply": {"user_id": "u1", "role": "LAMK"}}]},
//    "GetErpCityTree": {"reply": {"nodes": [{"id": 1, "text": "city"}]}},
//    "GetErpSchool": {"delay_ms": 3000},
//    "GetErpActive": {"fail": {"code": "INTERNAL", "message": "boom"}}}
#include <absl/synchronization/mutex.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "transform/json.h"
#include "transform/schema.h"

namespace {

namespace json = boost::json;
using google::protobuf::Message;

constexpr std::string_view kServicePrefix = "/transform.Transform/";

struct Flags {
  std::string listen = "127.0.0.1:8081";
  std::string fixture = "tools/erp-standin/fixture.json";
  std::string log;
};

// What to answer for one call.
struct Answer {
  std::optional<grpc::Status> fail;
  std::string bytes;
  int64_t delay_ms = 0;
};

grpc::StatusCode CodeFrom(const json::value& v) {
  static const char* kNames[] = {"OK",          "CANCELLED",          "UNKNOWN",          "INVALID_ARGUMENT",
                                 "DEADLINE_EXCEEDED", "NOT_FOUND",     "ALREADY_EXISTS",   "PERMISSION_DENIED",
                                 "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",    "OUT_OF_RANGE",
                                 "UNIMPLEMENTED", "INTERNAL",          "UNAVAILABLE",      "DATA_LOSS",
                                 "UNAUTHENTICATED"};
  if (v.is_int64()) {
    return static_cast<grpc::StatusCode>(v.as_int64());
  }
  if (v.is_string()) {
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i) {
      if (v.as_string() == kNames[i]) {
        return static_cast<grpc::StatusCode>(i);
      }
    }
  }
  return grpc::StatusCode::UNKNOWN;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

class Fixture {
  using Stamp = std::tuple<long long, long long, long long>;

 public:
  explicit Fixture(std::string path) : path_(std::move(path)) {}

  // The method's entry, re-reading the file when it changed.
  json::object Entry(const std::string& method) {
    std::lock_guard lock(mu_);
    Refresh();
    if (auto* e = data_.if_contains(method); e != nullptr && e->is_object()) {
      return e->as_object();
    }
    return {};
  }

 private:
  void Refresh() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
      return;
    }
    // A rename gives a new inode, so even a rewrite within one clock tick shows.
    Stamp stamp{st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_ino)};
    if (loaded_ && stamp == stamp_) {
      return;
    }
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    boost::system::error_code ec;
    json::value v = json::parse(ss.str(), ec);
    if (ec || !v.is_object()) {
      std::cerr << "erp-standin: fixture " << path_ << " is not a JSON object: " << ec.message() << std::endl;
      return;
    }
    data_ = std::move(v.as_object());
    stamp_ = stamp;
    loaded_ = true;
  }

  std::string path_;
  std::mutex mu_;
  json::object data_;
  Stamp stamp_{};
  bool loaded_ = false;
};

class CallLog {
 public:
  explicit CallLog(const std::string& path) {
    if (!path.empty()) {
      file_ = std::fopen(path.c_str(), "a");
      if (file_ == nullptr) {
        std::cerr << "erp-standin: cannot open log " << path << std::endl;
        std::exit(2);
      }
    }
  }
  void Write(const std::string& line) {
    std::lock_guard lock(mu_);
    std::FILE* f = file_ != nullptr ? file_ : stdout;
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
  }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

class Standin final : public grpc::CallbackGenericService {
 public:
  Standin(Fixture& fixture, CallLog& log) : fixture_(fixture), log_(log) {
    service_ = transform::RegisterSchema()->FindServiceByName("Transform");
  }

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override;

  // Decodes, logs and answers one request.
  Answer Handle(grpc::GenericCallbackServerContext* ctx, const std::string& payload) {
    const std::string& path = ctx->method();
    const google::protobuf::MethodDescriptor* md = nullptr;
    if (path.starts_with(kServicePrefix)) {
      md = service_->FindMethodByName(path.substr(kServicePrefix.size()));
    }
    if (md == nullptr) {
      Log(ctx, path, nullptr);
      return {grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + path), {}, 0};
    }
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    std::unique_ptr<Message> req(factory->GetPrototype(md->input_type())->New());
    if (!req->ParseFromString(payload)) {
      Log(ctx, path, nullptr);
      return {grpc::Status(grpc::StatusCode::INTERNAL, "cannot decode " + md->input_type()->full_name()), {}, 0};
    }
    Log(ctx, path, req.get());

    json::object entry = fixture_.Entry(md->name());
    json::object chosen = entry;
    if (auto* rules = entry.if_contains("replies"); rules != nullptr && rules->is_array()) {
      json::value fields = json::parse(transform::ToJson(*req));
      for (const auto& rule : rules->as_array()) {
        if (rule.is_object() && Matches(rule.as_object(), fields.as_object())) {
          chosen = rule.as_object();
          bool answers = chosen.contains("reply") || chosen.contains("reply_hex") || chosen.contains("fail");
          for (const char* k : {"reply", "reply_hex", "fail"}) {
            if (!answers && entry.contains(k)) {
              chosen[k] = entry.at(k);
            }
          }
          if (!chosen.contains("delay_ms") && entry.contains("delay_ms")) {
            chosen["delay_ms"] = entry.at("delay_ms");
          }
          break;
        }
      }
    }

    Answer a;
    if (auto* d = chosen.if_contains("delay_ms"); d != nullptr && d->is_number()) {
      a.delay_ms = d->to_number<int64_t>();
    }
    if (auto* f = chosen.if_contains("fail"); f != nullptr && f->is_object()) {
      const auto& fo = f->as_object();
      std::string msg = fo.contains("message") && fo.at("message").is_string()
                            ? std::string(fo.at("message").as_string())
                            : std::string();
      a.fail = grpc::Status(fo.contains("code") ? CodeFrom(fo.at("code")) : grpc::StatusCode::UNKNOWN, msg);
      return a;
    }
    if (auto* h = chosen.if_contains("reply_hex"); h != nullptr && h->is_string()) {
      a.bytes = FromHex(h->as_string());
      return a;
    }
    std::unique_ptr<Message> reply(factory->GetPrototype(md->output_type())->New());
    if (auto* r = chosen.if_contains("reply"); r != nullptr) {
      auto st = google::protobuf::util::JsonStringToMessage(json::serialize(*r), reply.get());
      if (!st.ok()) {
        a.fail = grpc::Status(grpc::StatusCode::INTERNAL, "fixture reply of " + md->name() + ": " + st.ToString());
        return a;
      }
    }
    a.bytes = reply->SerializeAsString();
    return a;
  }

 private:
  static bool Matches(const json::object& rule, const json::object& fields) {
    auto* m = rule.if_contains("match");
    if (m == nullptr || !m->is_object()) {
      return true;
    }
    for (const auto& [k, v] : m->as_object()) {
      auto* have = fields.if_contains(k);
      if (v.is_string() && v.as_string().empty()) {
        if (have != nullptr) {
          return false;  // "" matches an empty (absent) field
        }
        continue;
      }
      if (have == nullptr || !(*have == v)) {
        return false;
      }
    }
    return true;
  }

  void Log(grpc::GenericCallbackServerContext* ctx, const std::string& path, const Message* req) {
    platform::json::Writer w;
    w.BeginObject();
    w.Key("method").String(path);
    w.Key("request");
    if (req != nullptr) {
      transform::WriteJson(w, *req);
    } else {
      w.Null();
    }
    w.Key("metadata").BeginObject();
    for (const auto& [k, v] : ctx->client_metadata()) {
      std::string_view key(k.data(), k.size());
      if (key.starts_with("grpc-") || key == "user-agent") {
        continue;
      }
      w.Key(key).String(std::string_view(v.data(), v.size()));
    }
    w.EndObject();
    auto left = ctx->deadline() - std::chrono::system_clock::now();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    w.Key("timeout_ms").Int(left > std::chrono::hours(24 * 365) ? -1 : ms);
    w.EndObject();
    log_.Write(w.str());
  }

  Fixture& fixture_;
  CallLog& log_;
  const google::protobuf::ServiceDescriptor* service_;
};

// One unary call: read the request and answer it. A call with a delay is
// answered from a thread of its own, so that the delay never holds up the
// server's callback threads; the others are answered at once (a thread per
// call would make thread start-up the stand-in's limit under load).
class Reactor final : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(Standin& s, grpc::GenericCallbackServerContext* ctx) : s_(s), ctx_(ctx) { StartRead(&in_); }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
      return;
    }
    std::vector<grpc::Slice> slices;
    std::string payload;
    if (in_.Dump(&slices).ok()) {
      for (const auto& sl : slices) {
        payload.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
      }
    }
    Answer a = s_.Handle(ctx_, payload);
    if (a.delay_ms <= 0) {
      Reply(a);
      return;
    }
    std::thread([this, a = std::move(a)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
      Reply(a);
    }).detach();
  }

  void OnDone() override { delete this; }

 private:
  void Reply(const Answer& a) {
    if (a.fail) {
      Finish(*a.fail);
      return;
    }
    grpc::Slice slice(a.bytes);
    out_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
  }

  Standin& s_;
  grpc::GenericCallbackServerContext* ctx_;
  grpc::ByteBuffer in_;
  grpc::ByteBuffer out_;
};

grpc::ServerGenericBidiReactor* Standin::CreateReactor(grpc::GenericCallbackServerContext* ctx) {
  return new Reactor(*this, ctx);
}

Flags ParseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "erp-standin: " << name << " needs a value" << std::endl;
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--listen") {
      f.listen = value("--listen");
    } else if (a == "--fixture") {
      f.fixture = value("--fixture");
    } else if (a == "--log") {
      f.log = value("--log");
    } else {
      std::cerr << "usage: erp-standin [--listen HOST:PORT] [--fixture FILE] [--log FILE]" << std::endl;
      std::exit(2);
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // The distro's absl tracks lock order on every gRPC lock; a stand-in has no use for it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  Flags flags = ParseFlags(argc, argv);
  // Block the stop signals before any thread starts, then wait for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Fixture fixture(flags.fixture);
  CallLog log(flags.log);
  Standin service(fixture, log);

  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(flags.listen, grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::cerr << "erp-standin: cannot listen on " << flags.listen << std::endl;
    return 1;
  }
  std::string host = flags.listen.substr(0, flags.listen.rfind(':'));
  std::cout << "listening on " << host << ":" << port << std::endl;

  int sig = 0;
  sigwait(&set, &sig);
  std::fflush(nullptr);
  std::_Exit(0);
}
