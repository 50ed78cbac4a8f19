/*
 * Serves files over HTTP from a directory tree, with redirects to canonical paths, conditional
 * requests, single byte ranges and content types found by extension or by sniffing. ServeFile
 * resolves the path through a FileSystem, settles whether it names a file or a directory, and
 * leaves the reply to ServeContent. DirFileSystem::Open returns either an open descriptor or a
 * copy held in memory, and both answer through the File interface, so the serving code does not
 * tell them apart. The cache of small files is shared between threads under a mutex, and a kept
 * copy is used only while a fresh stat of the path still matches it.
 */
#include "platform/http/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/algorithm/string/predicate.hpp>

#include "platform/base/text.h"
#include "platform/http/path.h"

namespace platform::http {

// ErrorReply compares against these two sentinels to choose 404 or 403; an error that equals
// neither becomes 500.
const platform::Error ErrNotExist = platform::Error::Sentinel("file does not exist");
const platform::Error ErrPermission = platform::Error::Sentinel("permission denied");

namespace {

platform::Error FromErrno(int err) {
  // ENOTDIR means that a path runs through a plain file, as in /a.txt/b, so to a client the name
  // simply does not exist.
  if (err == ENOENT || err == ENOTDIR) {
    return ErrNotExist;
  }
  if (err == EACCES || err == EPERM) {
    return ErrPermission;
  }
  return platform::Error(std::strerror(err));
}

std::chrono::system_clock::time_point TimeOf(const timespec& ts) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

FileInfo InfoOf(const struct stat& st, const std::string& name) {
  FileInfo fi;
  fi.name = name;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.size = st.st_size;
  fi.mtime = TimeOf(st.st_mtim);
  return fi;
}

// Owns the descriptor from construction on and closes it in the destructor. Stat and ReadAt go
// through the descriptor and so stay with the opened file even if the path is replaced; Readdir
// goes by the path.
class LocalFile : public File {
 public:
  LocalFile(int fd, std::string path, std::string name) : fd_(fd), path_(std::move(path)), name_(std::move(name)) {}
  ~LocalFile() override { ::close(fd_); }

  platform::Result<FileInfo> Stat() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return platform::Fail(FromErrno(errno));
    }
    return InfoOf(st, name_);
  }

  platform::Result<std::string> ReadAt(std::int64_t offset, std::int64_t n) override {
    std::string out;
    out.resize(static_cast<size_t>(n));
    std::int64_t got = 0;
    while (got < n) {
      // pread may return fewer bytes than asked for, so the loop goes on from offset + got until n
      // bytes are in. It leaves the descriptor's own position alone, so reads at different offsets
      // do not disturb each other.
      ssize_t r = ::pread(fd_, out.data() + got, static_cast<size_t>(n - got), offset + got);
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return platform::Fail(FromErrno(errno));
      }
      // End of file: the result is then shorter than n, which callers must check if they need the
      // full length.
      if (r == 0) {
        break;
      }
      got += r;
    }
    out.resize(static_cast<size_t>(got));
    return out;
  }

  platform::Result<std::vector<FileInfo>> Readdir() override {
    DIR* d = ::opendir(path_.c_str());
    if (d == nullptr) {
      return platform::Fail(FromErrno(errno));
    }
    std::vector<FileInfo> out;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") {
        continue;
      }
      FileInfo fi;
      fi.name = n;
      struct stat st {};
      // An entry whose stat fails, such as a dangling symbolic link, is still listed, with just
      // its name filled in.
      if (::stat((path_ + "/" + n).c_str(), &st) == 0) {
        fi.is_dir = S_ISDIR(st.st_mode);
        fi.size = st.st_size;
      }
      out.push_back(std::move(fi));
    }
    ::closedir(d);
    // readdir gives entries in no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return out;
  }

 private:
  int fd_;
  std::string path_;
  std::string name_;
};

std::string HttpDate(std::chrono::system_clock::time_point tp) {
  time_t t = std::chrono::system_clock::to_time_t(tp);
  // A file is served many times over with the same modification time.
  thread_local time_t last = 0;
  thread_local std::string last_text;
  // The test for an empty text matters on a thread's first call: last starts at 0, so a time of 0
  // would otherwise match before anything has been formatted.
  if (t == last && !last_text.empty()) {
    return last_text;
  }
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  last = t;
  last_text.assign(buf, n);
  return last_text;
}

std::optional<time_t> ParseHttpDate(std::string_view s) {
  std::string text(s);
  // The three date forms HTTP recipients accept: the current one, the older one with a full
  // weekday and two-digit year, and that of asctime.
  static constexpr const char* kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                             "%a %b %e %H:%M:%S %Y"};
  for (const char* f : kFormats) {
    struct tm tm {};
    const char* end = strptime(text.c_str(), f, &tm);
    // The whole text must be used up, so a date with anything after it is refused. timegm reads
    // the fields as UTC, where mktime would shift them by the local time zone.
    if (end != nullptr && *end == '\0') {
      return timegm(&tm);
    }
  }
  return std::nullopt;
}

void LocalRedirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.raw_query.empty()) {
    // The query has to be carried over by hand, since a relative Location without one would drop
    // it.
    location += "?" + r.raw_query;
  }
  w.Header().Set("Location", location);
  w.WriteHeader(301);
}

void ErrorReply(ResponseWriter& w, const platform::Error& err) {
  if (err == ErrNotExist) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(404);
    w.Write("404 page not found\n");
  } else if (err == ErrPermission) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(403);
    w.Write("403 Forbidden\n");
  } else {
    // The error's own text is not sent, only this fixed one.
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(500);
    w.Write("500 Internal Server Error\n");
  }
}

void PlainError(ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

std::string_view BaseName(std::string_view p) {
  // Trailing slashes go first, so "/a/b/" gives "b". A lone "/" is kept by the size test and then
  // gives an empty name.
  while (p.size() > 1 && p.back() == '/') {
    p.remove_suffix(1);
  }
  size_t i = p.rfind('/');
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

// A run of bytes within the file. As ParseRange fills it, length is at least 1 and start + length
// is at most the file's size.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// Digits only; a number past the int64 range saturates (a last-pos or
// suffix-length that large still means "to the end").
bool ParseDigits(std::string_view v, std::int64_t* n) {
  if (v.empty()) {
    return false;
  }
  std::int64_t x = 0;
  for (char c : v) {
    if (c < '0' || c > '9') {
      return false;
    }
    // The test comes before the multiplication because signed overflow is undefined. The largest x
    // let through, 922337203685477579, gives at most 9223372036854775799, which still fits. Once
    // saturated, x stays at INT64_MAX, while the loop goes on checking that the rest are digits.
    x = x > (INT64_MAX - 9) / 10 ? INT64_MAX : x * 10 + (c - '0');
  }
  *n = x;
  return true;
}

// kIgnored: no Range, or a unit other than bytes, which is served whole.
enum class RangeResult { kIgnored, kOk, kInvalid, kUnsatisfiable };

// A Range value against a representation of size bytes: the satisfiable
// ranges in out; an unsatisfiable one (first-pos at or past the end, a
// zero suffix-length) is left out, and only when none is left is the set
// unsatisfiable.
RangeResult ParseRange(std::string_view s, std::int64_t size, std::vector<ByteRange>* out) {
  if (s.empty()) {
    return RangeResult::kIgnored;
  }
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) {
    return RangeResult::kInvalid;
  }
  if (!boost::algorithm::iequals(s.substr(0, eq), "bytes")) {
    return RangeResult::kIgnored;
  }
  s.remove_prefix(eq + 1);
  bool any = false;
  size_t i = 0;
  // With <= an empty set, as in "bytes=", still gets one pass. After the last element j equals the
  // size, so i moves one past it and the loop ends.
  while (i <= s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string_view::npos) {
      j = s.size();
    }
    std::string_view spec = platform::Trim(s.substr(i, j - i));
    i = j + 1;
    if (spec.empty()) {
      continue;  // empty list elements are allowed
    }
    // Counts elements that are not blank, satisfiable or not, so that "bytes=," ends as invalid
    // while "bytes=-0" ends as unsatisfiable.
    any = true;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
      return RangeResult::kInvalid;
    }
    std::string_view a = platform::Trim(spec.substr(0, dash));
    std::string_view b = platform::Trim(spec.substr(dash + 1));
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (a.empty()) {
      if (!ParseDigits(b, &last)) {
        return RangeResult::kInvalid;
      }
      // A suffix counts from the end. With size 1000, "-200" gives start 800 and length 200, and
      // "-5000" gives the whole file. Zero, or an empty file, adds no range.
      if (last > 0 && size > 0) {
        std::int64_t start = last >= size ? 0 : size - last;
        out->push_back({start, size - start});
      }
      continue;
    }
    // One malformed element, such as "5-2", makes the whole set invalid. Ranges already put in out
    // then remain there, so a caller must look at the result before using them.
    if (!ParseDigits(a, &first) || (!b.empty() && (!ParseDigits(b, &last) || last < first))) {
      return RangeResult::kInvalid;
    }
    if (first >= size) {
      continue;
    }
    // Both positions are inclusive. With size 1000, "900-1999" is cut to end at 999 and gives
    // length 100; "0-0" gives length 1.
    std::int64_t end = b.empty() || last >= size ? size - 1 : last;
    out->push_back({first, end - first + 1});
  }
  if (!any) {
    return RangeResult::kInvalid;
  }
  return out->empty() ? RangeResult::kUnsatisfiable : RangeResult::kOk;
}

// Every line of a list-valued header as one list.
std::string ListHeader(const Request& r, std::string_view name) {
  std::string out;
  for (std::string_view v : r.headers.Values(name)) {
    if (!out.empty()) {
      out += ", ";
    }
    out += v;
  }
  return out;
}

// Whether an If-Match / If-None-Match list ("*" or [W/]"tag", ...) names
// etag (a strong tag of ours). Weak comparison lets W/"x" match "x"; the
// strong one never matches a weak tag. Scanning stops at a malformed tag.
bool ListMatches(std::string_view list, std::string_view etag, bool weak) {
  while (true) {
    while (!list.empty() && (list.front() == ' ' || list.front() == '\t' || list.front() == ',')) {
      list.remove_prefix(1);
    }
    if (list.empty()) {
      return false;
    }
    if (list.front() == '*') {
      return true;
    }
    // For the list W/"a", "b" and the etag "b", the first tag has its prefix and its quoted part
    // removed without a match, the comma and space are skipped on the next round, and "b" then
    // matches.
    bool is_weak = list.starts_with("W/");
    if (is_weak) {
      list.remove_prefix(2);
    }
    if (list.empty() || list.front() != '"') {
      return false;
    }
    size_t close = list.find('"', 1);
    if (close == std::string_view::npos) {
      return false;
    }
    // The compared piece includes both quotes, as etag does. A weak tag is compared only when the
    // caller allows it.
    if ((weak || !is_weak) && list.substr(0, close + 1) == etag) {
      return true;
    }
    list.remove_prefix(close + 1);
  }
}

void AppendHex(std::string& out, unsigned long long v) {
  char digits[16];
  int n = 0;
  // Digits come out lowest first and are written back in reverse: 31 yields 'f', then '1', and
  // appends "1f". The do loop makes zero give "0", and 16 places hold any 64-bit value.
  do {
    digits[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) {
    out += digits[--n];
  }
}

// A strong validator from the modification time (to the nanosecond) and size.
std::string ETagOf(const FileInfo& info) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(info.mtime.time_since_epoch()).count();
  std::string etag;
  etag.reserve(40);
  etag += '"';
  // A time of 255 ns and a size of 16 give "ff-10", quotes included. A time before 1970 is
  // negative and wraps to a large unsigned value, which still serves as a tag.
  AppendHex(etag, static_cast<unsigned long long>(ns));
  etag += '-';
  AppendHex(etag, static_cast<unsigned long long>(info.size));
  etag += '"';
  return etag;
}

void NotModified(ResponseWriter& w, const std::string& etag, const std::string& last_modified) {
  // A 304 has no body, so headers that a handler set earlier to describe one are taken out.
  w.Header().Del("Content-Type");
  w.Header().Del("Content-Length");
  w.Header().Set("ETag", etag);
  if (!last_modified.empty()) {
    w.Header().Set("Last-Modified", last_modified);
  }
  w.WriteHeader(304);
}

// The validators of a file, as its replies carry them.
struct Validators {
  std::string etag;
  std::string last_modified;  // empty without a modification time
  time_t mtime = 0;           // whole seconds
  bool has_mtime = false;
};

Validators ValidatorsOf(const FileInfo& info) {
  Validators v;
  // HTTP dates carry whole seconds, so the fraction must go before any comparison. A file changed
  // at 100.7 s is announced as 100; when the client sends that date back, 100 <= 100 gives 304,
  // whereas 100.7 would always look newer.
  auto mtime_s = std::chrono::time_point_cast<std::chrono::seconds>(info.mtime);
  v.mtime = std::chrono::system_clock::to_time_t(mtime_s);
  // A time at or before the epoch counts as absent: no Last-Modified is sent, and the date
  // conditions are skipped.
  v.has_mtime = v.mtime > 0;
  v.etag = ETagOf(info);
  v.last_modified = v.has_mtime ? HttpDate(info.mtime) : std::string();
  return v;
}

// Conditional requests in the order of RFC 9110 13.2.2. True when they
// answered the request (412 or 304).
bool AnsweredByConditions(ResponseWriter& w, const Request& r, const Validators& v) {
  const bool get_or_head = r.method == "GET" || r.method == "HEAD";
  // If-Match, or without it If-Unmodified-Since.
  if (r.headers.Has("If-Match")) {
    // If-Match needs the strong comparison, so a list of weak tags ends in 412 even when their
    // text is the same.
    if (!ListMatches(ListHeader(r, "If-Match"), v.etag, false)) {
      w.WriteHeader(412);
      return true;
    }
  } else if (auto ius = r.Header("If-Unmodified-Since"); !ius.empty() && v.has_mtime) {
    // A date that does not parse leaves the condition out instead of failing the request.
    if (auto t = ParseHttpDate(ius); t && v.mtime > *t) {
      w.WriteHeader(412);
      return true;
    }
  }
  // If-None-Match, or without it If-Modified-Since.
  if (r.headers.Has("If-None-Match")) {
    if (ListMatches(ListHeader(r, "If-None-Match"), v.etag, true)) {
      // For reading, a match means the client's copy is current, hence 304. For another method it
      // means the precondition failed, hence 412.
      if (get_or_head) {
        NotModified(w, v.etag, v.last_modified);
      } else {
        w.WriteHeader(412);
      }
      return true;
    }
  } else if (auto ims = r.Header("If-Modified-Since"); !ims.empty() && v.has_mtime && get_or_head) {
    if (auto t = ParseHttpDate(ims); t && v.mtime <= *t) {
      NotModified(w, v.etag, v.last_modified);
      return true;
    }
  }
  return false;
}

// The Range header that applies: ranges are defined for GET only, and an
// If-Range that does not hold asks for the whole file.
std::string_view RangeHeader(const Request& r, const Validators& v) {
  std::string_view range_header = r.method == "GET" ? r.Header("Range") : std::string_view();
  if (auto if_range = platform::Trim(r.Header("If-Range")); !if_range.empty() && !range_header.empty()) {
    // An entity tag must match strongly, a date exactly.
    bool holds = false;
    if (if_range.starts_with("W/") || if_range.starts_with("\"")) {
      // etag starts with a quote, so a value starting with W/ can never equal it and the whole
      // file is sent.
      holds = if_range == v.etag;
    } else if (auto t = ParseHttpDate(if_range)) {
      // If the text is neither a tag nor a readable date, holds stays false and the range is
      // dropped.
      holds = v.has_mtime && v.mtime == *t;
    }
    if (!holds) {
      range_header = {};
    }
  }
  return range_header;
}

// The Content-Type unless the handler set one: by extension, else sniffed
// from the first 512 bytes. False when the file could not be read (answered).
bool SetContentType(ResponseWriter& w, File& f, const FileInfo& info) {
  if (w.Header().Has("Content-Type")) {
    return true;
  }
  std::string_view ctype = ContentTypeByExtension(info.name);
  if (ctype.empty()) {
    // Sniffing reads the start of the file even for a range request, so a part gets the same type
    // as the whole.
    auto head = f.ReadAt(0, 512);
    if (!head) {
      ErrorReply(w, head.error());
      return false;
    }
    ctype = DetectContentType(*head);
  }
  w.Header().Set("Content-Type", ctype);
  return true;
}

// Conditional requests, then ranges, then the content.
void ServeContent(ResponseWriter& w, const Request& r, std::shared_ptr<File> f, const FileInfo& info) {
  const Validators v = ValidatorsOf(info);
  // This comes before the ranges are looked at, so a request answered with 304 or 412 never
  // reaches the 416 below.
  if (AnsweredByConditions(w, r, v)) {
    return;
  }
  std::int64_t size = info.size;
  std::vector<ByteRange> ranges;
  RangeResult rr = ParseRange(RangeHeader(r, v), size, &ranges);
  if (rr == RangeResult::kInvalid || rr == RangeResult::kUnsatisfiable) {
    w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
    PlainError(w, 416, rr == RangeResult::kUnsatisfiable ? "invalid range: failed to overlap" : "invalid range");
    return;
  }
  // Several ranges are answered with the whole file.
  bool partial = rr == RangeResult::kOk && ranges.size() == 1;

  std::int64_t start = partial ? ranges[0].start : 0;
  std::int64_t length = partial ? ranges[0].length : size;

  if (!SetContentType(w, *f, info)) {
    return;
  }
  // A small file is read here in one piece; a larger one is left to the
  // server, which reads it a piece at a time as the client takes it.
  std::optional<std::string> data;
  if (length <= kFileChunk && r.method != "HEAD") {
    // The read comes before a success status is set, so a failure can still be answered with an
    // error reply.
    auto read = f->ReadAt(start, length);
    if (!read) {
      ErrorReply(w, read.error());
      return;
    }
    data = std::move(*read);
  }
  if (v.has_mtime) {
    w.Header().Set("Last-Modified", v.last_modified);
  }
  w.Header().Set("ETag", v.etag);
  w.Header().Set("Accept-Ranges", "bytes");
  if (partial) {
    // The last position is inclusive, hence the - 1: the first 100 bytes of 1000 are "bytes
    // 0-99/1000".
    w.Header().Set("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) +
                                        "/" + std::to_string(size));
    w.WriteHeader(206);
  } else {
    w.WriteHeader(200);
  }
  if (r.method == "HEAD") {
    return;
  }
  // Taking over the buffer would discard anything a handler had already written, so it is done
  // only for an empty body; otherwise the data is appended.
  if (data && w.Body().empty()) {
    w.MutableBody() = std::move(*data);  // the read piece is the body: no copy
  } else if (data) {
    w.Write(*data);
  } else {
    // The writer takes over the file here, since the reading happens after this function has
    // returned.
    w.WriteFile(std::move(f), start, length);
  }
}

}  // namespace

namespace {

// Files up to one piece are kept, up to kCacheBytes of them in all.
constexpr std::int64_t kKeptFileBytes = kFileChunk;
constexpr size_t kCacheBytes = 32u << 20;
// A file changed less than this long ago is read afresh each time: within
// one tick of the file system's clock a second change can leave the same
// size and times behind.
constexpr auto kSettled = std::chrono::seconds(1);

// Device and inode tell a file that was replaced by renaming another over it, even if size and
// modification time agree. The change time shows an edit after which the modification time was set
// back.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool Keepable(const struct stat& st) {
  // The age is taken from the change time because a program can set the modification time to any
  // date. A change time in the future gives a negative age, so such a file is not kept.
  return S_ISREG(st.st_mode) && st.st_size <= kKeptFileBytes &&
         std::chrono::system_clock::now() - TimeOf(st.st_ctim) >= kSettled;
}

// Content with the stat it was read under. It is shared as a pointer to const, so several threads
// can read it without a lock.
struct KeptContent {
  struct stat st;
  FileInfo info;
  std::string data;
};

// A kept file as an opened one.
class KeptFile : public File {
 public:
  explicit KeptFile(std::shared_ptr<const KeptContent> c) : c_(std::move(c)) {}

  platform::Result<FileInfo> Stat() override { return c_->info; }

  platform::Result<std::string> ReadAt(std::int64_t offset, std::int64_t n) override {
    const auto size = static_cast<std::int64_t>(c_->data.size());
    // An offset beyond the end must be caught here, as substr would throw std::out_of_range. The
    // length is then cut to what is left, which matches the short read of LocalFile at the end of
    // a file.
    if (offset >= size || n <= 0) {
      return std::string();
    }
    return c_->data.substr(static_cast<size_t>(offset), static_cast<size_t>(std::min(n, size - offset)));
  }

  // As opendir(3) answers for a file that is no directory.
  platform::Result<std::vector<FileInfo>> Readdir() override { return platform::Fail(FromErrno(ENOTDIR)); }

 private:
  // Shared ownership keeps the content alive for a reply in progress even after the cache has
  // dropped its entry.
  std::shared_ptr<const KeptContent> c_;
};

}  // namespace

// Maps full paths to kept contents. bytes_ must equal the summed data sizes of the entries, so
// each insertion or removal changes both under mu_.
class FileCache {
 public:
  // The content kept for path while st still describes it.
  std::shared_ptr<const KeptContent> Find(const std::string& path, const struct stat& st) {
    std::lock_guard lk(mu_);
    auto it = files_.find(path);
    if (it == files_.end()) {
      return nullptr;
    }
    // The file has changed since it was kept. The entry goes at once, and Open then reads the file
    // again and may keep the new content.
    if (!SameFile(it->second->st, st)) {
      bytes_ -= it->second->data.size();
      files_.erase(it);
      return nullptr;
    }
    return it->second;
  }

  void Keep(const std::string& path, std::shared_ptr<const KeptContent> c) {
    std::lock_guard lk(mu_);
    // Two threads can miss on the same path and both come here. The later one replaces the entry,
    // and the old size must be subtracted first or it would be counted twice.
    if (auto it = files_.find(path); it != files_.end()) {
      bytes_ -= it->second->data.size();
      files_.erase(it);
    }
    // There is no order of use to evict by: when the new file does not fit, everything goes and
    // the cache fills again. With 33,554,000 bytes kept, a file of 1,000 would pass the limit of
    // 33,554,432, so bytes_ ends at 1,000.
    if (bytes_ + c->data.size() > kCacheBytes) {
      files_.clear();
      bytes_ = 0;
    }
    bytes_ += c->data.size();
    files_.emplace(path, std::move(c));
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const KeptContent>> files_;
  size_t bytes_ = 0;
};

DirFileSystem::DirFileSystem(std::string root) : root_(std::move(root)), cache_(std::make_shared<FileCache>()) {}

platform::Result<std::unique_ptr<File>> DirFileSystem::Open(std::string_view name) const {
  // The system calls take C strings, which end at the first NUL, so a name with one inside would
  // open a different, shorter path.
  if (name.find('\0') != std::string_view::npos) {
    return platform::Fail(ErrNotExist);
  }
  std::string clean = CleanPath("/" + std::string(name));
  std::string full = (root_.empty() ? std::string(".") : root_) + clean;
  struct stat st {};
  // Only a small regular file costs the descriptor's own stat below.
  const bool small = ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kKeptFileBytes;
  if (small) {
    // Open is const, yet the cache changes: constness covers the pointer, not what it points to.
    if (auto kept = cache_->Find(full, st)) {
      return std::unique_ptr<File>(new KeptFile(std::move(kept)));
    }
  }
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return platform::Fail(FromErrno(errno));
  }
  auto file = std::make_unique<LocalFile>(fd, full, std::string(BaseName(clean)));
  // Kept as the descriptor shows it, so that what is kept and the times it
  // is checked by belong together.
  if (small && ::fstat(fd, &st) == 0 && Keepable(st)) {
    auto data = file->ReadAt(0, st.st_size);
    // A file that shrank after fstat gives a short read and is not kept. The open file is returned
    // instead, unaffected by this read because pread does not move its position.
    if (data && static_cast<off_t>(data->size()) == st.st_size) {
      auto kept = std::make_shared<KeptContent>(
          KeptContent{st, InfoOf(st, std::string(BaseName(clean))), std::move(*data)});
      cache_->Keep(full, kept);
      return std::unique_ptr<File>(new KeptFile(std::move(kept)));
    }
  }
  return std::unique_ptr<File>(std::move(file));
}

void ServeFile(ResponseWriter& w, const Request& r, const FileSystem& fs, std::string_view upath_in) {
  std::string upath(upath_in);
  if (upath.empty() || upath.front() != '/') {
    upath.insert(upath.begin(), '/');
  }
  constexpr std::string_view kIndex = "/index.html";
  if (upath.ends_with(kIndex)) {
    // The index has one address, that of its directory: /docs/index.html is sent to "./", which
    // the client resolves to /docs/.
    LocalRedirect(w, r, "./");
    return;
  }
  std::string name = CleanPath(upath);
  auto opened = fs.Open(name);
  if (!opened) {
    ErrorReply(w, opened.error());
    return;
  }
  std::unique_ptr<File> f = std::move(*opened);
  auto st = f->Stat();
  if (!st) {
    ErrorReply(w, st.error());
    return;
  }
  FileInfo info = *st;
  if (info.is_dir) {
    // Without the trailing slash, relative links in the index page would resolve against the
    // parent. /docs is sent to "docs/", and the test uses upath because it still has the slash as
    // the client sent it.
    if (upath.back() != '/') {
      LocalRedirect(w, r, std::string(BaseName(upath)) + "/");
      return;
    }
  } else if (upath.back() == '/') {
    // A file takes no trailing slash: /a.txt/ is sent to "../a.txt", which resolves to /a.txt.
    LocalRedirect(w, r, "../" + std::string(BaseName(upath)));
    return;
  }
  if (info.is_dir) {
    // The root is special because "/" followed by "/index.html" would give two slashes.
    std::string index = (name == "/" ? std::string() : name) + std::string(kIndex);
    auto ff = fs.Open(index);
    if (ff) {
      auto dd = (*ff)->Stat();
      // info and f are replaced together, so that size, times and content come from the same file.
      // If the index cannot be opened or is itself a directory, info still describes the directory
      // and the reply below is 403.
      if (dd && !dd->is_dir) {
        info = *dd;
        f = std::move(*ff);
      }
    }
  }
  if (info.is_dir) {
    // Directories are never listed.
    ErrorReply(w, ErrPermission);
    return;
  }
  ServeContent(w, r, std::shared_ptr<File>(std::move(f)), info);
}

std::string_view ContentTypeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory, so "conf.d/readme" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return {};
  }
  std::string ext(name.substr(dot));
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char may hold for bytes above 0x7F.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  for (const auto& [e, t] : kTable) {
    if (e == ext) {
      return t;
    }
  }
  return {};
}

namespace {

// One of the tags that start an HTML document (any letter case), followed
// by a space or ">".
bool LooksLikeHtml(std::string_view text) {
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                               "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                               "<BODY", "<BR", "<P", "<!--"};
  for (auto sig : kHtml) {
    // The text must be longer than the tag because the byte after it is read below.
    if (text.size() > sig.size()) {
      bool match = true;
      for (size_t i = 0; i < sig.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
          c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != sig[i]) {
          match = false;
          break;
        }
      }
      char next = text[sig.size()];
      // This byte keeps short tags from matching longer words: "<body>" fails against "<B", as 'o'
      // follows, and matches "<BODY" later in the table.
      if (match && (next == ' ' || next == '>')) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > 512) {
    data = data.substr(0, 512);
  }
  auto starts = [&](std::string_view sig) { return data.starts_with(sig); };
  // Byte order marks are tested first: UTF-16 text usually holds zero bytes, which the scan at the
  // end would take for binary data.
  if (starts("\xFE\xFF")) {
    return "text/plain; charset=utf-16be";
  }
  if (starts("\xFF\xFE")) {
    return "text/plain; charset=utf-16le";
  }
  if (starts("\xEF\xBB\xBF")) {
    return "text/plain; charset=utf-8";
  }
  // Leading white space is skipped for the markup tests only; the other signatures must stand at
  // the very first byte.
  size_t ws = 0;
  while (ws < data.size() && (data[ws] == ' ' || data[ws] == '\t' || data[ws] == '\n' || data[ws] == '\r' ||
                              data[ws] == '\f')) {
    ++ws;
  }
  std::string_view text = data.substr(ws);
  if (LooksLikeHtml(text)) {
    return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) {
    return "text/xml; charset=utf-8";
  }
  if (starts("%PDF-")) {
    return "application/pdf";
  }
  if (starts("\x89PNG\r\n\x1A\n")) {
    return "image/png";
  }
  if (starts("\xFF\xD8\xFF")) {
    return "image/jpeg";
  }
  if (starts("GIF87a") || starts("GIF89a")) {
    return "image/gif";
  }
  // Bytes 4 to 7 hold the chunk size, which varies, so the test looks on both sides of them.
  if (data.size() >= 14 && starts("RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  if (starts(std::string_view("PK\x03\x04", 4))) {
    return "application/zip";
  }
  if (starts("\x1F\x8B\x08")) {
    return "application/x-gzip";
  }
  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    // Control bytes that text does not use mark the data as binary. Tab, line feed, form feed,
    // carriage return and escape are let through, and so are bytes from 0x80 up, which UTF-8
    // needs. Empty data passes as plain text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::http
