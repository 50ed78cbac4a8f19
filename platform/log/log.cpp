#include "platform/log/log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/adaptive_mutex.h"
#include "platform/json/writer.h"

namespace platform::log {
namespace {

namespace fs = std::filesystem;
using Clock = std::function<std::chrono::system_clock::time_point()>;

constexpr std::string_view kMask = "******";

// What formatting needs, replaced whole by Setup and AddSecret, so that Write
// formats outside the output lock.
struct Settings {
  Level min = Level::kInfo;
  std::string service;
  std::string time_format;
  std::vector<std::string> secrets;  // longest first
  int stack_cooldown_ms = 100;
};

// One level's file; rotated when the local day of the clock changes.
struct LevelFile {
  std::string dir;
  std::string name;  // "info.log"
  std::FILE* f = nullptr;
  std::string day;   // local day of the lines in f
};

struct Files {
  bool compress = false;
  int keep_days = 0;
  LevelFile levels[3];
};

// A value replaced rarely and read on every line. std::atomic<shared_ptr>
// is a spin lock in libstdc++: every I/O thread writing its access line
// contended on it. Each thread keeps the copy it last saw instead, and takes
// the lock only after a replacement.
template <class T>
class Published {
 public:
  explicit Published(std::shared_ptr<const T> v) : value_(std::move(v)) {}

  void Store(std::shared_ptr<const T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
    version_.fetch_add(1, std::memory_order_release);
  }
  std::shared_ptr<const T> Load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // The calling thread's copy; valid until its next call.
  struct Reader {
    std::shared_ptr<const T> value;
    std::uint64_t seen = ~std::uint64_t{0};

    const std::shared_ptr<const T>& Get(const Published& p) {
      if (p.version_.load(std::memory_order_acquire) != seen) {
        std::lock_guard lock(p.mu_);
        value = p.value_;
        seen = p.version_.load(std::memory_order_relaxed);
      }
      return value;
    }
  };

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;  // guarded by mu_
  std::atomic<std::uint64_t> version_{0};
};

Published<Settings> g_settings{std::make_shared<const Settings>()};
Published<Clock> g_clock{nullptr};

const std::shared_ptr<const Settings>& CurrentSettings() {
  thread_local Published<Settings>::Reader reader;
  return reader.Get(g_settings);
}

std::mutex g_out_mu;    // guards g_files and g_jobs, and orders the lines of a file
Files* g_files = nullptr;  // null: console. A plain pointer, so that the flusher
                           // never sees it destroyed during exit.
std::atomic<bool> g_console{true};  // g_files == nullptr, read without the lock

// Standard output. Text queues in a buffer of our own under a short lock and
// the flusher thread writes it out, so no thread that logs ever waits for a
// write(2): with the stream's buffer alone, whichever I/O thread filled it
// wrote it to the file while every other one waited on the stream's lock.
// Error text and flushed text are written at once, after what queued before.
class StdoutQueue {
 public:
  static constexpr size_t kBatch = 256u << 10;  // wakes the flusher early
  // A reader of standard output that stalls (a full pipe) holds the writer
  // up; past this much queued text the lines wait for it, as they did on the
  // stream, instead of growing without bound.
  static constexpr size_t kMaxQueued = 64u << 20;

  void Add(std::string_view text, bool now) {
    std::unique_lock lock(mu_);
    pending_.append(text);
    if (now || pending_.size() >= kMaxQueued) {
      WriteOut(lock);
    } else if (pending_.size() >= kBatch && !writing_) {
      lock.unlock();
      wake_.notify_one();
    }
  }

  // Writes out everything queued so far.
  void Flush() {
    std::unique_lock lock(mu_);
    WriteOut(lock);
  }

  // The flusher: waits for a full batch or at most every, then writes out.
  void WaitAndWrite(std::chrono::milliseconds every) {
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, every, [this] { return pending_.size() >= kBatch; });
    WriteOut(lock);
  }

 private:
  // One writer at a time keeps the order; the queue stays open meanwhile.
  void WriteOut(std::unique_lock<AdaptiveMutex>& lock) {
    done_.wait(lock, [this] { return !writing_; });
    writing_ = true;
    while (!pending_.empty()) {
      batch_.swap(pending_);
      lock.unlock();
      std::fwrite(batch_.data(), 1, batch_.size(), stdout);
      std::fflush(stdout);
      batch_.clear();
      lock.lock();
    }
    writing_ = false;
    done_.notify_all();
  }

  AdaptiveMutex mu_;
  std::condition_variable_any wake_;  // a batch is full
  std::condition_variable_any done_;  // the writer finished
  std::string pending_;                // guarded by mu_
  std::string batch_;                  // the writer's
  bool writing_ = false;               // guarded by mu_
};

StdoutQueue& Stdout() {
  // Never destroyed (threads may log until exit); what queued goes out at exit.
  static StdoutQueue* const queue = [] {
    auto* q = new StdoutQueue();
    std::atexit([] { Stdout().Flush(); });
    return q;
  }();
  return *queue;
}

void ToStdout(std::string_view text, bool flush) { Stdout().Add(text, flush); }

std::vector<std::thread> g_jobs;  // compression and clean-up of rotated files

// Info lines are left in a buffer (the standard output queue, or a file's
// stream) and pushed out by this thread at least every kFlushEvery (and by
// Close, Flush and exit), so that a request does not pay a write(2) for its
// access line. Error and severe lines are written at once: they may be the
// last words of a process about to fail. Text for standard output from
// elsewhere in the process goes through Print, so that it keeps its place
// among the log lines.
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

std::mutex g_settings_mu;  // serialises read-modify-write of g_settings
std::atomic<long long> g_last_stack_ms{-1};

std::chrono::system_clock::time_point Now() {
  thread_local Published<Clock>::Reader reader;
  const auto& clock = reader.Get(g_clock);
  return clock ? (*clock)() : std::chrono::system_clock::now();
}

std::tm LocalTm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string Day(std::chrono::system_clock::time_point t) {
  // localtime_r takes a process-wide lock: once per second and thread is enough.
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached_day;
  std::time_t second = std::chrono::system_clock::to_time_t(t);
  if (cached_day.empty() || second != cached_second) {
    std::tm tm = LocalTm(t);
    char buf[16];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d", &tm);
    cached_day = buf;
    cached_second = second;
  }
  return cached_day;
}

// The parts of a timestamp that change at most once a second, kept per
// thread for the second last formatted.
struct SecondParts {
  bool valid = false;
  std::time_t second = 0;
  std::string format;
  bool custom = false;  // text is the whole custom-format timestamp
  std::string text;     // custom: the timestamp; default: up to the seconds
  std::string zone;     // default: "+08:00"
};

// The text is the calling thread's, valid until its next call.
const std::string& Timestamp(std::chrono::system_clock::time_point now, const std::string& format) {
  thread_local SecondParts parts;
  std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (!parts.valid || parts.second != second || parts.format != format) {
    std::tm tm = LocalTm(now);
    char buf[256];
    parts.custom = false;
    if (!format.empty()) {
      size_t n = std::strftime(buf, sizeof(buf), format.c_str(), &tm);
      if (n > 0) {
        parts.custom = true;
        parts.text.assign(buf, n);
      }
    }
    if (!parts.custom) {
      size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
      parts.text.assign(buf, n);
      char zone[8];
      std::strftime(zone, sizeof(zone), "%z", &tm);  // +0800 -> +08:00
      parts.zone = zone;
      if (parts.zone.size() == 5) {
        parts.zone.insert(3, ":");
      }
    }
    parts.second = second;
    parts.format = format;
    parts.valid = true;
  }
  if (parts.custom) {
    return parts.text;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  thread_local std::string out;
  out.assign(parts.text);
  if (ms >= 0) {
    out += '.';
    out += static_cast<char>('0' + ms / 100);
    out += static_cast<char>('0' + ms / 10 % 10);
    out += static_cast<char>('0' + ms % 10);
  } else {
    out += fmt::format(".{:03}", ms);  // before the epoch, as printf has it
  }
  out += parts.zone;
  return out;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::kInfo: return "info";
    case Level::kError: return "error";
    case Level::kSevere: return "severe";
  }
  return "info";
}

const char* BaseName(const char* file) {
  // Keep the path from the project root ("internal/logic/x.cpp").
  std::string_view f(file);
  for (std::string_view root : {"/platform/", "/internal/", "/model/", "/transformclient/", "/transform/"}) {
    auto pos = f.rfind(root);
    if (pos != std::string_view::npos) {
      return file + pos + 1;
    }
  }
  return file;
}

bool WordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether a word goes on before text[at] (at > 0): a letter, digit or '_',
// or a '.' or '-' joining one ("0." in "127.0.0.1", "e-" in "e-mail").
bool JoinedBefore(std::string_view text, size_t at) {
  char c = text[at - 1];
  return WordChar(c) || ((c == '.' || c == '-') && at >= 2 && WordChar(text[at - 2]));
}
// Whether a word goes on from text[at] (at < size).
bool JoinedAfter(std::string_view text, size_t at) {
  char c = text[at];
  return WordChar(c) || ((c == '.' || c == '-') && at + 1 < text.size() && WordChar(text[at + 1]));
}

// The next occurrence of the secret from pos that stands whole: no word goes
// on at an end where the secret itself ends in a word character, so that
// "e" is not found in "/api/user/info", "1" not in "127.0.0.1", nor "abc"
// in "abcd"; a secret between separators (":pw@", "=pw&", "pw.") is found.
size_t FindWhole(std::string_view text, std::string_view secret, size_t pos) {
  while ((pos = text.find(secret, pos)) != std::string_view::npos) {
    const size_t end = pos + secret.size();
    const bool left = pos == 0 || !WordChar(secret.front()) || !JoinedBefore(text, pos);
    const bool right = end == text.size() || !WordChar(secret.back()) || !JoinedAfter(text, end);
    if (left && right) {
      return pos;
    }
    ++pos;
  }
  return std::string_view::npos;
}

bool HasSecret(std::string_view content, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (FindWhole(content, secret, 0) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string Redact(std::string_view content, const std::vector<std::string>& secrets) {
  std::string out(content);
  for (const auto& s : secrets) {
    size_t pos = 0;
    while ((pos = FindWhole(out, s, pos)) != std::string::npos) {
      out.replace(pos, s.size(), kMask);
      pos += kMask.size();
    }
  }
  return out;
}

Error Gzip(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    return Error("open " + from + ": " + std::strerror(errno));
  }
  gzFile out = gzopen(to.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return Error("open " + to + ": cannot create");
  }
  char buf[65536];
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
    if (gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
  }
  ok = ok && std::ferror(in) == 0;
  std::fclose(in);
  ok = gzclose(out) == Z_OK && ok;
  if (!ok) {
    std::remove(to.c_str());
    return Error("gzip " + from + " failed");
  }
  std::remove(from.c_str());
  return {};
}

// Removes "<name>-YYYY-MM-DD..." files of days before cutoff.
void RemoveOld(const std::string& dir, const std::string& name, const std::string& cutoff) {
  std::error_code ec;
  std::string prefix = name + "-";
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    if (file.size() < prefix.size() + 10 || file.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    if (file.compare(prefix.size(), 10, cutoff) < 0) {
      fs::remove(entry.path(), ec);
    }
  }
}

Error Open(LevelFile& lf, std::chrono::system_clock::time_point now) {
  std::string path = lf.dir + "/" + lf.name;
  lf.day = Day(now);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
    // Lines already there belong to the day they were written.
    lf.day = Day(std::chrono::system_clock::from_time_t(st.st_mtime));
  }
  lf.f = std::fopen(path.c_str(), "a");
  if (lf.f == nullptr) {
    return Error("open " + path + ": " + std::strerror(errno));
  }
  return {};
}

// Under g_out_mu.
void Rotate(LevelFile& lf, const Files& files, std::chrono::system_clock::time_point now) {
  std::fclose(lf.f);
  lf.f = nullptr;
  std::string path = lf.dir + "/" + lf.name;
  std::string target = path + "-" + lf.day;
  std::error_code ec;
  for (int i = 1; fs::exists(target, ec) || fs::exists(target + ".gz", ec); ++i) {
    target = path + "-" + lf.day + "." + std::to_string(i);
  }
  bool moved = std::rename(path.c_str(), target.c_str()) == 0;
  std::string cutoff;
  if (files.keep_days > 0) {
    cutoff = Day(now - std::chrono::hours(24) * files.keep_days);
  }
  bool compress = files.compress && moved;
  if (compress || !cutoff.empty()) {
    g_jobs.emplace_back([compress, target, dir = lf.dir, name = lf.name, cutoff] {
      if (compress) {
        (void)Gzip(target, target + ".gz");
      }
      if (!cutoff.empty()) {
        RemoveOld(dir, name, cutoff);
      }
    });
  }
  (void)Open(lf, now);
  lf.day = Day(now);
}

void CloseFiles(Files*& files) {
  if (files == nullptr) {
    return;
  }
  for (auto& lf : files->levels) {
    if (lf.f != nullptr) {
      std::fclose(lf.f);
      lf.f = nullptr;
    }
  }
  delete files;
  files = nullptr;
}

// Never stopped nor joined: it owns nothing that exit destroys, and exit
// flushes the streams itself.
void StartFlusher() {
  std::thread([] {
    while (true) {
      Stdout().WaitAndWrite(kFlushEvery);
      std::lock_guard lock(g_out_mu);
      if (g_files != nullptr) {
        for (auto& lf : g_files->levels) {
          if (lf.f != nullptr) {
            std::fflush(lf.f);
          }
        }
      }
    }
  }).detach();
}

void EnsureFlusher() {
  static const bool started = (StartFlusher(), true);
  (void)started;
}

void JoinJobs() {
  std::vector<std::thread> jobs;
  {
    std::lock_guard lock(g_out_mu);
    jobs.swap(g_jobs);
  }
  for (auto& j : jobs) {
    j.join();
  }
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0 || buf[0] == '\0') {
    return "localhost";
  }
  return buf;
}

}  // namespace

Error Setup(const LogConf& conf) {
  auto s = std::make_shared<Settings>();
  s->min = conf.Level == "severe" ? Level::kSevere : conf.Level == "error" ? Level::kError : Level::kInfo;
  s->service = conf.ServiceName;
  s->time_format = conf.TimeFormat;
  s->stack_cooldown_ms = conf.StackCooldownMillis;

  std::unique_ptr<Files> files;
  if (conf.Mode == "file" || conf.Mode == "volume") {
    std::string dir = conf.Path.empty() ? "logs" : conf.Path;
    if (conf.Mode == "volume") {
      if (!conf.ServiceName.empty()) {
        dir += "/" + conf.ServiceName;
      }
      dir += "/" + HostName();
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      return Error("mkdir " + dir + ": " + ec.message());
    }
    files = std::make_unique<Files>();
    files->compress = conf.Compress;
    files->keep_days = conf.KeepDays;
    const char* names[3] = {"info.log", "error.log", "severe.log"};
    auto now = Now();
    for (int i = 0; i < 3; ++i) {
      files->levels[i].dir = dir;
      files->levels[i].name = names[i];
      if (Error e = Open(files->levels[i], now)) {
        for (auto& lf : files->levels) {
          if (lf.f != nullptr) {
            std::fclose(lf.f);
          }
        }
        return e;
      }
    }
  } else if (conf.Mode != "console") {
    return Error("unknown log mode: " + conf.Mode);
  }

  {
    std::lock_guard lock(g_settings_mu);
    s->secrets = g_settings.Load()->secrets;
    g_settings.Store(s);
  }
  std::lock_guard lock(g_out_mu);
  CloseFiles(g_files);
  Stdout().Flush();  // lines before the switch come out before its lines
  g_files = files.release();
  g_console.store(g_files == nullptr);
  return {};
}

void Close() {
  {
    std::lock_guard lock(g_out_mu);
    CloseFiles(g_files);
    g_console.store(true);
    Stdout().Flush();
  }
  JoinJobs();
}

namespace {

// Length of the valid UTF-8 sequence at s[i] (at most 4), 0 when invalid.
size_t Utf8Len(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) {
    return 0;
  }
  std::uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  return overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : n;
}

void AppendHex(std::string& out, const char* prefix, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// The JSON writer escapes C0 controls; DEL and the C1 controls it keeps
// (terminal escape introducers, U+0085 a line break to some readers) are
// escaped here too. The line is valid UTF-8 already.
void EscapeJsonControls(std::string& line) {
  size_t i = std::min(line.find('\x7f'), line.find('\xc2'));
  if (i == std::string::npos) {
    return;
  }
  std::string out = line.substr(0, i);
  for (; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      AppendHex(out, "\\u00", next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  line = std::move(out);
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') {
        out += '\\';
      }
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
      if (c != '\n' && c != '\r' && c != '\t') {
        AppendHex(out, "\\x", c);
      }
      ++i;
    } else if (size_t n = Utf8Len(text, i); n == 0) {
      AppendHex(out, "\\x", c);
      ++i;
    } else {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if (n == 2 && c == 0xC2 && b1 <= 0x9F) {
        AppendHex(out, "\\u00", b1);
      } else if (n == 3 && c == 0xE2 && b1 == 0x80 && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
        out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
    }
  }
  return out;
}

void Print(std::string_view text, bool flush) {
  EnsureFlusher();
  ToStdout(text, flush);
}

void Flush() { Stdout().Flush(); }

void AddSecret(std::string_view text) {
  if (text.empty()) {
    return;
  }
  std::lock_guard lock(g_settings_mu);
  auto s = std::make_shared<Settings>(*g_settings.Load());
  if (std::find(s->secrets.begin(), s->secrets.end(), text) != s->secrets.end()) {
    return;
  }
  s->secrets.emplace_back(text);
  std::stable_sort(s->secrets.begin(), s->secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  g_settings.Store(s);
}

bool StackAllowed() {
  const auto& s = CurrentSettings();
  long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  long long last = g_last_stack_ms.load();
  if (last >= 0 && now - last < s->stack_cooldown_ms) {
    return false;
  }
  return g_last_stack_ms.compare_exchange_strong(last, now);
}

namespace {

// Lines whose stack is still to be symbolised. Symbolising reads the
// binary's debug information once per thread (about half a second for this
// service), so one thread does it for all, and the caller does not wait.
struct StackLine {
  Level level;
  std::string content;
  const char* file;
  int line;
  std::optional<Context> ctx;
  boost::stacktrace::stacktrace stack;
};

// Never destroyed: its thread waits on it for the life of the process, and
// a condition variable destroyed at exit with a waiter blocks the exit.
struct StackQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<StackLine> lines;
  bool thread = false;
};
StackQueue& Stacks() {
  static auto* q = new StackQueue();
  return *q;
}

void SymboliseLoop() {
  StackQueue& q = Stacks();
  std::unique_lock lock(q.mu);
  for (;;) {
    q.cv.wait(lock, [&q] { return !q.lines.empty(); });
    StackLine l = std::move(q.lines.front());
    q.lines.pop_front();
    lock.unlock();
    Write(l.level, l.content + "\n" + boost::stacktrace::to_string(l.stack), l.file, l.line,
          l.ctx ? &*l.ctx : nullptr);
    lock.lock();
  }
}

}  // namespace

void WriteWithStack(Level level, std::string content, const char* file, int line, const Context* ctx) {
  StackLine l{level, std::move(content), file, line, std::nullopt, boost::stacktrace::stacktrace()};
  if (ctx != nullptr) {
    l.ctx = *ctx;
  }
  StackQueue& q = Stacks();
  std::lock_guard lock(q.mu);
  if (!q.thread) {
    std::thread(SymboliseLoop).detach();
    q.thread = true;
  }
  q.lines.push_back(std::move(l));
  q.cv.notify_one();
}

void SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
  g_clock.Store(clock ? std::make_shared<const Clock>(std::move(clock)) : nullptr);
}

void Write(Level level, std::string_view content, const char* file, int line, const Context* ctx) {
  const auto& s = CurrentSettings();
  if (level < s->min) {
    return;
  }
  auto now = Now();
  // The JSON object written straight into a buffer the thread keeps: an
  // access line then costs no allocation.
  thread_local std::string out;
  out.clear();
  out += "{\"@timestamp\":\"";
  json::AppendEscaped(out, Timestamp(now, s->time_format));
  out += "\",\"level\":\"";
  out += LevelName(level);
  out += "\",\"content\":\"";
  if (!HasSecret(content, s->secrets)) {
    json::AppendEscaped(out, content);
  } else {
    json::AppendEscaped(out, Redact(content, s->secrets));
  }
  out += "\",\"caller\":\"";
  json::AppendEscaped(out, BaseName(file));
  char number[16];
  auto end = std::to_chars(number, number + sizeof(number), line).ptr;
  out += ':';
  out.append(number, static_cast<size_t>(end - number));
  out += '"';
  if (!s->service.empty()) {
    out += ",\"service\":\"";
    json::AppendEscaped(out, s->service);
    out += '"';
  }
  if (ctx != nullptr && ctx->HasTrace()) {
    out += ",\"trace\":\"";
    json::AppendEscaped(out, ctx->trace_id);
    out += "\",\"span\":\"";
    json::AppendEscaped(out, ctx->span_id);
    out += '"';
  }
  out += '}';
  EscapeJsonControls(out);
  out += '\n';

  EnsureFlusher();
  const bool now_out = level != Level::kInfo;
  if (g_console.load()) {
    ToStdout(out, now_out);
    return;
  }
  std::lock_guard lock(g_out_mu);
  if (g_files == nullptr) {  // closed meanwhile
    ToStdout(out, now_out);
    return;
  }
  LevelFile& lf = g_files->levels[static_cast<int>(level)];
  if (lf.f == nullptr || lf.day != Day(now)) {
    if (lf.f != nullptr) {
      Rotate(lf, *g_files, now);
    } else {
      (void)Open(lf, now);
    }
  }
  if (lf.f != nullptr) {
    std::fwrite(out.data(), 1, out.size(), lf.f);
    if (now_out) {
      std::fflush(lf.f);
    }
  }
}

}  // namespace platform::log
