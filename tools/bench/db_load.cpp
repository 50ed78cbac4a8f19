// Load driver for scripts/bench: runs the statements of the lead page or of
// the lead totals straight against MariaDB through the service's own pool,
// from a fixed number of threads for a fixed time, and prints one line:
//   "<requests per second> <p50 ms> <p99 ms> <requests> <errors> <CPU us per request>"
// A "request" is every statement the route runs for one caller, so the
// figures compare one to one with wrk's against the route. With --erp the
// lead page's request also asks the ERP for its schools, as the route does,
// through a plain generated stub on one channel: the whole of the route's
// dependency work, without the service around it.
//
//   db-load --dsn DSN --work page|total --users 100 --conns 64 --seconds 10 [--erp HOST:PORT]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <grpcpp/grpcpp.h>

#include "transform/transform.grpc.pb.h"
#include "model/vorlix_mkt_part_time_user_model.h"
#include "internal/utils/page_search.h"
#include "internal/utils/sort_order.h"
#include "internal/utils/utils.h"
#include "platform/base/datetime.h"
#include "platform/sql/orm.h"
#include "platform/sql/scan.h"
#include "platform/sql/template.h"

namespace {

namespace sql = platform::sql;
using Clock = std::chrono::steady_clock;

// The totals' statements, as the route sends them.
using model::part_time::kCountByState;
using model::part_time::kCountToday;

struct Options {
  std::string dsn;
  std::string work = "page";
  std::string templates = "sqlconfig";
  std::string erp;
  int users = 100;
  int conns = 64;
  int seconds = 10;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "db-load: %s\nusage: db-load --dsn DSN [--work page|total] [--users N] [--conns N] "
                       "[--seconds N] [--templates DIR] [--erp HOST:PORT]\n", why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) {
      Usage("missing value");
    }
    std::string v = argv[++i];
    if (a == "--dsn") o.dsn = v;
    else if (a == "--work") o.work = v;
    else if (a == "--templates") o.templates = v;
    else if (a == "--erp") o.erp = v;
    else if (a == "--users") o.users = std::atoi(v.c_str());
    else if (a == "--conns") o.conns = std::atoi(v.c_str());
    else if (a == "--seconds") o.seconds = std::atoi(v.c_str());
    else Usage("unknown option");
  }
  if (o.dsn.empty() || o.users < 1 || o.conns < 1 || o.seconds < 1 || (o.work != "page" && o.work != "total")) {
    Usage("bad options");
  }
  return o;
}

// The page's two statements for one caller, rendered the way the route
// renders them for a request without query keys.
struct PageStatements {
  sql::RenderedSql select;
  sql::RenderedSql count;
};

PageStatements RenderPage(const sql::TemplateSet& set, std::int64_t user_id) {
  sql::Params params = {
      {"create_time_sta", std::string()},
      {"create_time_end", std::string()},
      {"page", std::int64_t{0}},
      {"rows", std::int64_t{10}},
      {"check_state", std::string()},
      {"__sort__", utils::ValidSortOrder("", utils::kLeadSortColumns)},
      {"user_id", std::to_string(user_id)},
      {"offset", std::int64_t{0}},
      {"ge", sql::RawMarkup{">="}},
      {"le", sql::RawMarkup{"<="}},
  };
  auto select = set.Render("vorlix_acquirer_student_page_select.tpl", params);
  auto count = set.Render("vorlix_acquirer_student_page_count.tpl", params);
  if (!select || !count || select->sql.empty() || count->sql.empty()) {
    Usage("the lead page templates do not render");
  }
  return {std::move(*select), std::move(*count)};
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  sql::Init();
  sql::PoolOptions pool;
  pool.max_open = o.conns;
  pool.max_idle = o.conns;
  auto db = sql::Engine::Open(o.dsn, pool);
  if (!db) {
    std::fprintf(stderr, "db-load: %s\n", db.error().message().c_str());
    return 1;
  }
  db->ShowSql(false);

  std::unique_ptr<transform::Transform::Stub> erp;
  if (!o.erp.empty()) {
    erp = transform::Transform::NewStub(grpc::CreateChannel(o.erp, grpc::InsecureChannelCredentials()));
  }

  std::vector<PageStatements> pages;
  if (o.work == "page") {
    sql::TemplateSet set;
    if (platform::Error e = set.Load(o.templates)) {
      std::fprintf(stderr, "db-load: %s\n", e.message().c_str());
      return 1;
    }
    for (int u = 1; u <= o.users; ++u) {
      pages.push_back(RenderPage(set, u));
    }
  }

  // One caller's request: every statement of the route, in its order.
  auto run = [&](std::int64_t user_id) -> bool {
    if (o.work == "page") {
      const PageStatements& p = pages[static_cast<size_t>(user_id - 1)];
      sql::RowSetSink content(10), count(1);
      if (db->Run(p.select.sql, p.select.args, &content, nullptr)) return false;
      if (db->Run(p.count.sql, p.count.args, &count, nullptr)) return false;
      if (erp) {
        grpc::ClientContext cc;
        cc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
        transform::GetErpSchoolRes schools;
        if (!erp->GetErpSchool(&cc, transform::Empty(), &schools).ok() || schools.school_size() == 0) return false;
      }
      return true;
    }
    sql::RowSetSink by_state, today;
    if (db->Run(kCountByState, {sql::Arg(user_id)}, &by_state, nullptr)) return false;
    const platform::DateTime day_start = utils::GetTimeYmd();
    const platform::DateTime day_end(day_start.tp + std::chrono::seconds(86399));
    if (db->Run(kCountToday, {sql::Arg(user_id), sql::Arg(day_start), sql::Arg(day_end)}, &today, nullptr)) {
      return false;
    }
    std::int64_t target = 0;
    auto got = db->Table("vorlix_mkt_part_time_user").Cols("target").Where("user_id = ? and del_flag = 0", user_id).Get(target);
    return got.has_value();
  };

  // Warm the pool and the buffer pool before the clock starts.
  for (int u = 1; u <= o.users; ++u) {
    if (!run(u)) {
      std::fprintf(stderr, "db-load: a statement failed during warm-up\n");
      return 1;
    }
  }

  auto cpu_us = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
  };
  const double cpu_before = cpu_us();
  std::atomic<bool> stop{false};
  std::atomic<long long> errors{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(o.conns));
  std::vector<std::thread> threads;
  for (int t = 0; t < o.conns; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = latencies[static_cast<size_t>(t)];
      mine.reserve(1 << 16);
      std::int64_t next = (t * 37) % o.users;
      while (!stop.load(std::memory_order_relaxed)) {
        auto start = Clock::now();
        bool ok = run(next + 1);
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ok) {
          mine.push_back(took);
        } else {
          errors.fetch_add(1);
        }
        next = (next + 1) % o.users;
      }
    });
  }
  auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop = true;
  for (auto& th : threads) {
    th.join();
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpu_us() - cpu_before;

  std::vector<double> all;
  for (auto& v : latencies) {
    all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    size_t i = static_cast<size_t>(p * static_cast<double>(all.size() - 1));
    return all[i];
  };
  std::printf("%.2f %.2f %.2f %zu %lld %.0f\n", static_cast<double>(all.size()) / elapsed, pct(0.50), pct(0.99),
              all.size(), errors.load(), all.empty() ? 0.0 : cpu / static_cast<double>(all.size()));
  return 0;
}
