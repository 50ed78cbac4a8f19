#include "platform/sql/core.h"

#include <errmsg.h>
#include <fmt/compile.h>
#include <fmt/format.h>
#include <mysqld_error.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/base/call_deadline.h"
#include "platform/log/log.h"
#include "platform/sql/metrics.h"

namespace platform::sql {
namespace {

using Clock = std::chrono::steady_clock;

// Server errors carry their code and state with the server's own message;
// client-side errors (connect, lost connection) the library's message.
Error MakeError(unsigned code, const char* state, const char* message) {
  // Code 1062 gives "Error 1062 (23000): ...", and ServerCode reads the number back from that
  // form, so the two must change together. Client code 2006 gives the bare message.
  if (code > 0 && code < 2000) {
    return Error(fmt::format("Error {} ({}): {}", code, state, message));
  }
  return Error(message);
}

// A true result ends up in broken, so Release closes the connection instead of returning it to the
// pool.
bool ConnectionLost(unsigned code) {
  // Client errors (2000-2999) and the server's own "connection killed" /
  // "shutdown in progress" leave the connection unusable or suspect.
  return (code >= 2000 && code < 3000) || code == 1927 || code == ER_SERVER_SHUTDOWN;
}

// Rounds up, because the library takes whole seconds: 1500 ms becomes 2 and 1 ms becomes 1.
// Cutting off would turn a short timeout into 0, which Connect takes as not set.
unsigned Seconds(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) {
    return 0;
  }
  return static_cast<unsigned>((ms.count() + 999) / 1000);
}

// "No limit" for the library: about 23 days, still within its millisecond
// range. A real limit keeps the socket non-blocking, so that every wait goes
// through WaitIo and ends with the request.
constexpr unsigned kNoLimitSeconds = 2000000;

// Set when a wait of the client library on this thread ended because the
// thread's call deadline passed.
thread_local bool cut_by_deadline = false;

// The client library's wait for its socket (connect, handshake, statements),
// bounded by the call deadline of the request the thread works for as well
// as by the library's own limit. A wait ended by the deadline reads to the
// library as its own time-out: the call fails with a lost connection, and
// the connection is closed, never reused half-read.
int WaitIo(my_socket fd, my_bool is_read, int timeout_ms) {
  const auto deadline = platform::CallDeadline();
  const auto own_end = timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto end = own_end;
    bool cut = false;
    if (deadline && *deadline < end) {
      end = *deadline;
      cut = true;
    }
    int wait = -1;
    if (end != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
    }
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = is_read ? POLLIN : POLLOUT;
    int rc = poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc == 0 && cut) {
      cut_by_deadline = true;
    }
    return rc;
  }
}

// 19800 seconds are 330 minutes and give +05:30; -12600 gives -03:30. The sign is taken first, so
// the division works on a positive number.
std::string OffsetText(int seconds) {
  char sign = seconds < 0 ? '-' : '+';
  int a = std::abs(seconds) / 60;
  return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

// An idle connection has nothing to read: a readable socket means the server
// closed it (or broke the protocol), so it is dropped before any statement
// is sent on it.
bool Alive(const Core::Handle& h) {
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(h.mysql));
  p.events = POLLIN;
  // A zero timeout makes poll return at once. Only 0, nothing to report, passes; hang-up, socket
  // error and a failed poll count as dead.
  return p.fd >= 0 && poll(&p, 1, 0) == 0;
}

// Result column buffers; addresses stay put while bound. The text buffer is
// left uninitialised (the constructor is user-provided, so a resize does not
// zero it): only the length the server reports is ever read from it.
struct Column {
  Column() {}  // NOLINT(modernize-use-equals-default)
  enum class Kind { kInt, kDouble, kDecimal, kTime, kText } kind = Kind::kText;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned decimals = 0;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
  long long i = 0;
  double d = 0;
  MYSQL_TIME t{};
  char text[256];
};

std::string FormatTimeText(const MYSQL_TIME& t, const Column& c) {
  if (c.type == MYSQL_TYPE_DATE) {
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  }
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // With 3 decimals, 45000 microseconds are padded to 045000 and cut to .045. A count above 6 is
  // not a number of digits and adds no fraction.
  if (c.decimals > 0 && c.decimals <= 6) {
    std::string frac = fmt::format("{:06}", t.second_part);
    out += "." + frac.substr(0, c.decimals);
  }
  return out;
}

}  // namespace

void Init() {
  // Library initialisation must not run twice at the same time, so several pools opening at once
  // share one call.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

namespace {

// Names the breaker after the server and database, for example "sql db:3306/app".
std::string BreakerName(const Dsn& d) {
  if (d.net == "unix") {
    return "sql unix(" + d.socket + ")/" + d.dbname;
  }
  return fmt::format("sql {}:{}/{}", d.host, d.port, d.dbname);
}

}  // namespace

// The server's error code of an error made by MakeError ("Error 1062 (...").
unsigned ServerCode(const Error& e) {
  const std::string& m = e.message();
  // The prefix is six characters long, so the digits start at index 6 and end at the first other
  // character. Messages of another form give 0.
  if (m.rfind("Error ", 0) != 0) {
    return 0;
  }
  unsigned code = 0;
  for (size_t i = 6; i < m.size() && m[i] >= '0' && m[i] <= '9'; ++i) {
    code = code * 10 + static_cast<unsigned>(m[i] - '0');
  }
  return code;
}

// Tells the breaker which errors don't speak against the server. A constraint violation is the
// data's fault and comes from a server that works; a refusal by the breaker must not feed the
// breaker again.
bool Core::Acceptable(const Error& e) {
  if (!e || e == ErrNotFound || e == breaker::ErrServiceUnavailable) {
    return true;
  }
  switch (ServerCode(e)) {
    case 1022:  // duplicate key on write
    case 1048:  // column cannot be null
    case 1062:  // duplicate entry
    case 1169:  // unique constraint on write
    case 1216:  // no parent row (older servers)
    case 1217:  // row is referenced (older servers)
    case 1264:  // value out of range
    case 1364:  // no default value
    case 1366:  // incorrect value for the column
    case 1406:  // data too long
    case 1451:  // row is referenced by a foreign key
    case 1452:  // no parent row for a foreign key
    case 1586:  // duplicate entry for a named key
    case 1859:  // duplicate entry on an index rebuild
    case 3819:  // check constraint (MySQL)
    case 4025:  // check constraint (MariaDB)
      return true;
    default:
      return false;
  }
}

const Error& Core::ErrDeadline() {
  static const Error e("context deadline exceeded");
  return e;
}

bool Core::DeadlinePassed() {
  auto d = platform::CallDeadline();
  return d && Clock::now() >= *d;
}

Core::Core(Dsn dsn, PoolOptions options)
    : dsn_(std::move(dsn)), options_(options), breaker_(BreakerName(dsn_)) {
  Init();
  if (options_.max_open < 1) {
    options_.max_open = 1;
  }
}

Core::Handle::~Handle() {
  // Statements go before the connection, because closing one tells the server to drop it.
  for (auto& [query, st] : statements) {
    mysql_stmt_close(st);
  }
  if (mysql != nullptr) {
    mysql_close(mysql);
  }
}

Core::~Core() = default;

void Core::SetGuard(SqlConn::Guard guard) {
  std::lock_guard lock(guard_mu_);
  if (!guard) {
    guard_.store(nullptr, std::memory_order_release);
    return;
  }
  guards_.push_back(std::make_unique<const SqlConn::Guard>(std::move(guard)));
  guard_.store(guards_.back().get(), std::memory_order_release);
}

Result<std::unique_ptr<Core::Handle>> Core::Connect() {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    return Fail("sql: out of memory");
  }
  auto limit = [](std::chrono::milliseconds ms) {
    unsigned s = Seconds(ms);
    return s == 0 ? kNoLimitSeconds : s;
  };
  unsigned connect_timeout = limit(dsn_.timeout);
  unsigned read_timeout = limit(dsn_.read_timeout);
  unsigned write_timeout = limit(dsn_.write_timeout);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(m, MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(&WaitIo));
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, dsn_.charset.c_str());
  // "localhost" would otherwise mean the default socket: tcp means tcp.
  unsigned protocol = dsn_.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  my_bool reconnect = 0;
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &reconnect);
  if (dsn_.tls != Dsn::Tls::kOff) {
    my_bool on = 1;
    my_bool verify = dsn_.tls == Dsn::Tls::kVerify ? 1 : 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  const char* host = dsn_.net == "unix" ? "localhost" : dsn_.host.c_str();
  const char* socket = dsn_.net == "unix" ? dsn_.socket.c_str() : nullptr;
  const char* db = dsn_.dbname.empty() ? nullptr : dsn_.dbname.c_str();
  if (DeadlinePassed()) {
    mysql_close(m);
    return Fail(ErrDeadline());
  }
  cut_by_deadline = false;
  if (mysql_real_connect(m, host, dsn_.user.c_str(), dsn_.password.c_str(), db,
                         static_cast<unsigned>(dsn_.port), socket, 0) == nullptr) {
    Error e = cut_by_deadline ? ErrDeadline() : MakeError(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
    mysql_close(m);
    return Fail(e);
  }
  auto h = std::make_unique<Handle>();
  h->mysql = m;
  h->born = Clock::now();
  if (Error e = FollowZone(*h)) {
    return Fail(e);
  }
  return h;
}

// loc's offset now. Offsets change only on whole seconds, so the one of the
// current second is asked of loc once, not for every connection handed out.
int Core::ZoneOffsetNow() {
  constexpr int kBias = 1 << 19;
  const DateTime now = DateTime::Now();
  auto second = std::chrono::floor<std::chrono::seconds>(now.tp).time_since_epoch().count();
  std::int64_t seen = zone_second_.load(std::memory_order_relaxed);
  if (seen >= 0 && (seen >> 20) == second) {
    return static_cast<int>(seen & ((1 << 20) - 1)) - kBias;
  }
  const int offset = dsn_.loc.OffsetAt(now);
  if (second >= 0) {
    zone_second_.store((static_cast<std::int64_t>(second) << 20) | (offset + kBias), std::memory_order_relaxed);
  }
  return offset;
}

// Session zone = loc's offset now, so NOW() and column defaults agree with
// the date-times this client writes and reads. The server may lack the
// named zones (its time zone tables are often not loaded), so the offset is
// set, and set again when loc's offset has changed since (a daylight-saving
// change): checked each time a connection is handed out.
Error Core::FollowZone(Handle& h) {
  const int offset = ZoneOffsetNow();
  if (h.zone_set && offset == h.zone_offset) {
    return {};
  }
  std::string tz = "SET time_zone = '" + OffsetText(offset) + "'";
  bool broken = false;
  if (Error e = Simple(h, tz.c_str(), &broken)) {
    return e;
  }
  h.zone_set = true;
  h.zone_offset = offset;
  return {};
}

// An idle connection fit for reuse (returned with the lock released), or
// none once the idle ones run out; those found stale or dead on the way are
// closed.
std::unique_ptr<Core::Handle> Core::TakeIdle(std::unique_lock<std::mutex>& lock) {
  while (!idle_.empty()) {
    auto h = std::move(idle_.back());
    idle_.pop_back();
    lock.unlock();
    if (Clock::now() - h->born < options_.max_lifetime && Alive(*h) && !FollowZone(*h)) {
      return h;
    }
    lock.lock();
    Close(std::move(h), lock);
    // A taker may have started waiting while this one was checked outside
    // the lock: the closed one's place is free now.
    if (waiting_ > 0) {
      cv_.notify_one();
    }
  }
  return nullptr;
}

// Closes one of the open connections, outside the lock.
void Core::Close(std::unique_ptr<Handle> h, std::unique_lock<std::mutex>& lock) {
  --open_;
  lock.unlock();
  h.reset();
  lock.lock();
}

Result<std::unique_ptr<Core::Handle>> Core::Acquire(bool fresh, bool* reused) {
  *reused = false;
  std::unique_lock lock(mu_);
  // The pool's wait, or less when the request ends sooner.
  auto deadline = platform::CallEnd(options_.acquire_timeout);
  for (;;) {
    if (!fresh) {
      if (auto h = TakeIdle(lock)) {
        *reused = true;
        return h;
      }
    }
    if (open_ < options_.max_open) {
      ++open_;
      lock.unlock();
      auto h = Connect();
      if (!h) {
        lock.lock();
        --open_;
        if (waiting_ > 0) {
          cv_.notify_one();
        }
      }
      return h;
    }
    if (fresh && !idle_.empty()) {
      // At the limit: make room by closing an idle connection.
      auto h = std::move(idle_.back());
      idle_.pop_back();
      Close(std::move(h), lock);
      continue;
    }
    ++waiting_;
    auto woke = cv_.wait_until(lock, deadline);
    --waiting_;
    if (woke == std::cv_status::timeout && idle_.empty() && open_ >= options_.max_open) {
      if (DeadlinePassed()) {
        return Fail(ErrDeadline());
      }
      return Fail(fmt::format("sql: no free connection within {}ms (pool of {})",
                              options_.acquire_timeout.count(), options_.max_open));
    }
  }
}

void Core::Release(std::unique_ptr<Handle> h, bool broken) {
  const bool expired = broken || Clock::now() - h->born >= options_.max_lifetime;
  std::unique_lock lock(mu_);
  const bool wake = waiting_ > 0;
  if (expired || static_cast<int>(idle_.size()) >= options_.max_idle) {
    --open_;
    lock.unlock();
    if (wake) {
      cv_.notify_one();
    }
    h.reset();
    return;
  }
  idle_.push_back(std::move(h));
  lock.unlock();
  if (wake) {
    cv_.notify_one();
  }
}

Error Core::Run(LogStyle style, std::string_view query, const Args& args, RowSink* sink, ExecResult* result) {
  if (DeadlinePassed()) {
    // The request is over: no reason to run, and nothing to tell the breaker.
    Log(style, query, args, {}, ErrDeadline());
    return ErrDeadline();
  }
  Error e = ThroughBreaker([&] { return RunPooled(style, query, args, sink, result); });
  if (e == breaker::ErrServiceUnavailable) {
    Log(style, query, args, {}, e);
  }
  return e;
}

Error Core::RunPooled(LogStyle style, std::string_view query, const Args& args, RowSink* sink,
                      ExecResult* result) {
  bool fresh = false;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto h = Acquire(fresh, &reused);
    if (!h) {
      Log(style, query, args, {}, h.error());
      return h.error();
    }
    bool broken = false, unsent = false;
    Error e = RunOn(style, **h, query, args, sink, result, &broken, &unsent);
    Release(std::move(*h), broken);
    if (e && broken && unsent && reused && attempt == 0) {
      fresh = true;
      continue;
    }
    return e;
  }
}

Error Core::RunOn(LogStyle style, Handle& h, std::string_view query, const Args& args, RowSink* sink,
                  ExecResult* result, bool* broken, bool* unsent) {
  const SqlConn::Guard* guard = guard_.load(std::memory_order_acquire);
  auto start = Clock::now();
  Error e;
  cut_by_deadline = false;
  if (auto deadline = platform::CallDeadline(); deadline && start >= *deadline) {
    *unsent = true;
    e = ErrDeadline();
  } else if (guard) {
    *unsent = true;
    e = (*guard)([&] {
      *unsent = false;
      return Execute(h, query, args, sink, result, broken, unsent);
    });
  } else {
    e = Execute(h, query, args, sink, result, broken, unsent);
  }
  if (cut_by_deadline) {
    *broken = true;
    e = ErrDeadline();
  }
  auto took = Clock::now() - start;
  ObserveStatement(took);
  Log(style, query, args, took, e);
  return e;
}

void Core::Log(LogStyle style, std::string_view query, const Args& args, std::chrono::nanoseconds took,
               const Error& err) {
  double ms = std::chrono::duration<double, std::milli>(took).count();
  if (took > kSlowThreshold) {
    VX_LOG_ERROR(FMT_COMPILE("sql: slowcall - {}, args: {}, duration: {:.3f}ms"), query, FormatArgs(args), ms);
  }
  switch (style) {
    case LogStyle::kNone:
      return;
    case LogStyle::kStructured:
      if (err) {
        VX_LOG_ERROR(FMT_COMPILE("sql: {}, args: {}, duration: {:.3f}ms, error: {}"), query, FormatArgs(args), ms,
                     err.message());
      } else {
        VX_LOG_INFO(FMT_COMPILE("sql: {}, args: {}, duration: {:.3f}ms"), query, FormatArgs(args), ms);
      }
      return;
    case LogStyle::kEcho: {
      std::string line = fmt::format(FMT_COMPILE("[SQL] {} {} - {:.3f}ms"), query, FormatArgs(args), ms);
      if (err) {
        line += " error: " + platform::log::EscapeText(err.message());
      }
      line += '\n';
      platform::log::Print(line);
      return;
    }
  }
}

Error Core::Simple(Handle& h, const char* query, bool* broken) {
  if (DeadlinePassed()) {
    return ErrDeadline();
  }
  cut_by_deadline = false;
  if (mysql_real_query(h.mysql, query, std::strlen(query)) != 0) {
    unsigned code = mysql_errno(h.mysql);
    *broken = ConnectionLost(code) || cut_by_deadline;
    return cut_by_deadline ? ErrDeadline() : MakeError(code, mysql_sqlstate(h.mysql), mysql_error(h.mysql));
  }
  if (MYSQL_RES* r = mysql_store_result(h.mysql)) {
    mysql_free_result(r);
  }
  return {};
}

namespace {

// The error of a failed statement call; *broken when the call lost the
// connection.
Error StatementError(MYSQL_STMT* st, bool* broken) {
  unsigned code = mysql_stmt_errno(st);
  *broken = ConnectionLost(code);
  return MakeError(code, mysql_stmt_sqlstate(st), mysql_stmt_error(st));
}

// The connection's prepared statement for query: kept from an earlier run,
// else prepared now and kept (the oldest-keyed one dropped at the limit).
Result<MYSQL_STMT*> Prepared(Core::Handle& h, std::string_view query, bool* broken) {
  if (auto it = h.statements.find(query); it != h.statements.end()) {
    return it->second;
  }
  MYSQL_STMT* st = mysql_stmt_init(h.mysql);
  if (st == nullptr) {
    *broken = true;
    return Fail("sql: out of memory");
  }
  if (mysql_stmt_prepare(st, query.data(), query.size()) != 0) {
    Error e = StatementError(st, broken);
    mysql_stmt_close(st);
    return Fail(e);
  }
  if (h.statements.size() >= Core::kStatementCache) {
    mysql_stmt_close(h.statements.begin()->second);
    h.statements.erase(h.statements.begin());
  }
  h.statements.emplace(query, st);
  return st;
}

// The arguments as bound parameters, and the buffers the binds point into:
// they stay put until the statement has run. A statement's few arguments
// live on the stack; only long argument lists take the heap.
class ParamBinds {
 public:
  ParamBinds(const Args& args, const Zone& loc) {
    const size_t n = args.size();
    if (n > kInline) {
      heap_binds_.resize(n);
      heap_slots_.resize(n);
      binds_ = heap_binds_.data();
      slots_ = heap_slots_.data();
    }
    if (n > 0) {
      std::memset(binds_, 0, sizeof(MYSQL_BIND) * n);
    }
    for (size_t i = 0; i < n; ++i) {
      Bind(i, args[i], loc);
    }
  }
  ParamBinds(const ParamBinds&) = delete;
  ParamBinds& operator=(const ParamBinds&) = delete;
  MYSQL_BIND* data() { return binds_; }

 private:
  void Bind(size_t i, const Arg& arg, const Zone& loc) {
    MYSQL_BIND& b = binds_[i];
    const auto& v = arg.storage();
    if (std::holds_alternative<std::monostate>(v)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (const auto* x = std::get_if<bool>(&v)) {
      slots_[i].b = *x ? 1 : 0;
      b.buffer_type = MYSQL_TYPE_TINY;
      b.buffer = &slots_[i].b;
    } else if (const auto* x = std::get_if<std::int64_t>(&v)) {
      slots_[i].i = *x;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &slots_[i].i;
    } else if (const auto* x = std::get_if<std::uint64_t>(&v)) {
      slots_[i].i = static_cast<long long>(*x);
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &slots_[i].i;
      b.is_unsigned = 1;
    } else if (const auto* x = std::get_if<double>(&v)) {
      slots_[i].d = *x;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &slots_[i].d;
    } else if (const auto* x = std::get_if<std::string>(&v)) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(x->data());
      b.buffer_length = x->size();
    } else if (const auto* x = std::get_if<DateTime>(&v)) {
      BindTime(slots_[i].t, *x, loc);
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &slots_[i].t;
    }
  }

  static void BindTime(MYSQL_TIME& t, const DateTime& x, const Zone& loc) {
    std::memset(&t, 0, sizeof(t));
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    if (x.IsZero()) {
      return;  // the zero time travels as 0000-00-00 00:00:00
    }
    WallTime w = loc.ToWall(x);
    t.year = static_cast<unsigned>(w.year);
    t.month = static_cast<unsigned>(w.month);
    t.day = static_cast<unsigned>(w.day);
    t.hour = static_cast<unsigned>(w.hour);
    t.minute = static_cast<unsigned>(w.minute);
    t.second = static_cast<unsigned>(w.second);
    t.second_part = static_cast<unsigned long>(w.micros);
  }

  union Slot {
    long long i;
    double d;
    signed char b;
    MYSQL_TIME t;
  };
  static constexpr size_t kInline = 8;
  MYSQL_BIND inline_binds_[kInline];
  Slot inline_slots_[kInline];
  std::vector<MYSQL_BIND> heap_binds_;
  std::vector<Slot> heap_slots_;
  MYSQL_BIND* binds_ = inline_binds_;
  Slot* slots_ = inline_slots_;
};

// The result's columns, each bound to a buffer of its kind; the binds point
// into cols, which stays put while they are bound.
struct ResultBinds {
  explicit ResultBinds(MYSQL_RES* meta) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    names.resize(n);
    cols.resize(n);
    binds.resize(n);
    if (n > 0) {
      std::memset(binds.data(), 0, sizeof(MYSQL_BIND) * n);
    }
    for (unsigned i = 0; i < n; ++i) {
      names[i].assign(fields[i].name, fields[i].name_length);
      Bind(fields[i], cols[i], binds[i]);
    }
  }
  ResultBinds(const ResultBinds&) = delete;
  ResultBinds& operator=(const ResultBinds&) = delete;

  static void Bind(const MYSQL_FIELD& f, Column& c, MYSQL_BIND& b) {
    c.type = f.type;
    c.decimals = f.decimals;
    b.length = &c.length;
    b.is_null = &c.is_null;
    b.error = &c.error;
    switch (f.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        c.kind = Column::Kind::kInt;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.i;
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        c.kind = Column::Kind::kDouble;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
        break;
      case MYSQL_TYPE_DECIMAL:
      case MYSQL_TYPE_NEWDECIMAL:
        c.kind = Column::Kind::kDecimal;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.text;
        b.buffer_length = sizeof(c.text);
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        c.kind = Column::Kind::kTime;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &c.t;
        break;
      default:
        c.kind = Column::Kind::kText;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.text;
        b.buffer_length = sizeof(c.text);
        break;
    }
  }

  std::vector<std::string> names;
  std::vector<Column> cols;
  std::vector<MYSQL_BIND> binds;
};

// A date-time column as the DSN asks: text as the server wrote it, or an
// instant of loc.
void ReadTime(const Column& c, const Dsn& dsn, Cell& cell) {
  const MYSQL_TIME& t = c.t;
  if (!dsn.parse_time) {
    cell.emplace(std::in_place_type<std::string>, FormatTimeText(t, c));
  } else if (t.year == 0 && t.month == 0 && t.day == 0) {
    cell.emplace(std::in_place_type<DateTime>);
  } else {
    WallTime w{static_cast<int>(t.year), static_cast<int>(t.month),  static_cast<int>(t.day),
               static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
               static_cast<int>(t.second_part)};
    // A DATE is a calendar day, not an instant of loc: it reads as
    // that day's local midnight, the day the service wrote.
    cell.emplace(std::in_place_type<DateTime>,
                 c.type == MYSQL_TYPE_DATE ? Zone::Local().FromWall(w) : dsn.loc.FromWall(w));
  }
}

// A text or decimal column; one longer than its buffer is fetched again
// whole.
Error ReadText(MYSQL_STMT* st, unsigned i, const Column& c, Cell& cell, bool* broken) {
  std::string s;
  if (c.length > sizeof(c.text)) {
    s.resize(c.length);
    MYSQL_BIND big;
    std::memset(&big, 0, sizeof(big));
    unsigned long got = 0;
    big.buffer_type = MYSQL_TYPE_STRING;
    big.buffer = s.data();
    big.buffer_length = c.length;
    big.length = &got;
    if (mysql_stmt_fetch_column(st, &big, i, 0) != 0) {
      return StatementError(st, broken);
    }
  } else {
    s.assign(c.text, c.length);
  }
  if (c.kind == Column::Kind::kDecimal) {
    cell.emplace(std::in_place_type<double>, std::strtod(s.c_str(), nullptr));
  } else {
    cell.emplace(std::in_place_type<std::string>, std::move(s));
  }
  return {};
}

// The fetched row's column i as a cell.
Error ReadCell(MYSQL_STMT* st, unsigned i, const Column& c, const Dsn& dsn, Cell& cell, bool* broken) {
  if (c.is_null) {
    cell.reset();
    return {};
  }
  switch (c.kind) {
    case Column::Kind::kInt:
      cell.emplace(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(c.i));
      return {};
    case Column::Kind::kDouble:
      cell.emplace(std::in_place_type<double>, c.d);
      return {};
    case Column::Kind::kTime:
      ReadTime(c, dsn, cell);
      return {};
    case Column::Kind::kDecimal:
    case Column::Kind::kText:
      return ReadText(st, i, c, cell, broken);
  }
  return {};
}

// Hands the result's rows to sink until they run out or sink has enough.
Error ReadRows(MYSQL_STMT* st, MYSQL_RES* meta, const Dsn& dsn, RowSink& sink, bool* broken) {
  ResultBinds rs(meta);
  if (mysql_stmt_bind_result(st, rs.binds.data()) != 0) {
    return StatementError(st, broken);
  }
  if (Error e = sink.OnColumns(rs.names)) {
    return e;
  }
  std::vector<Cell> cells(rs.cols.size());
  for (;;) {
    int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) {
      return {};
    }
    if (rc == 1) {
      return StatementError(st, broken);
    }
    for (unsigned i = 0; i < rs.cols.size(); ++i) {
      if (Error e = ReadCell(st, i, rs.cols[i], dsn, cells[i], broken)) {
        return e;
      }
    }
    bool more = true;
    if (Error e = sink.OnRow(cells, &more)) {
      return e;
    }
    if (!more) {
      return {};
    }
  }
}

// What the statement gave: its rows to sink, or its counts to result.
Error ReadResults(MYSQL_STMT* st, const Dsn& dsn, RowSink* sink, ExecResult* result, bool* broken) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (meta == nullptr) {
    if (result != nullptr) {
      result->RowsAffected = static_cast<std::int64_t>(mysql_stmt_affected_rows(st));
      result->LastInsertId = static_cast<std::int64_t>(mysql_stmt_insert_id(st));
    }
    if (sink != nullptr) {
      return sink->OnColumns({});
    }
    return {};
  }
  struct MetaFree {
    MYSQL_RES* r;
    ~MetaFree() { mysql_free_result(r); }
  } meta_free{meta};
  if (sink == nullptr) {
    return {};  // closing the statement discards the rows
  }
  return ReadRows(st, meta, dsn, *sink, broken);
}

}  // namespace

Error Core::Execute(Handle& h, std::string_view query, const Args& args, RowSink* sink, ExecResult* result,
                    bool* broken, bool* unsent) {
  *unsent = true;
  auto st = Prepared(h, query, broken);
  if (!st) {
    return st.error();
  }
  // Whatever happens, leave the statement ready for its next run.
  struct Done {
    MYSQL_STMT* st;
    ~Done() { mysql_stmt_free_result(st); }
  } done{*st};
  unsigned long want = mysql_stmt_param_count(*st);
  if (want != args.size()) {
    return Error(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
  }
  ParamBinds params(args, dsn_.loc);
  if (!args.empty() && mysql_stmt_bind_param(*st, params.data()) != 0) {
    return StatementError(*st, broken);
  }
  *unsent = false;
  if (mysql_stmt_execute(*st) != 0) {
    return StatementError(*st, broken);
  }
  return ReadResults(*st, dsn_, sink, result, broken);
}

}  // namespace platform::sql
