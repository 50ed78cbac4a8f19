// While a steady mix of requests runs (sign-in, profile, clock-in, today's
// record, lead form, lead page and totals, an ERP lookup), MariaDB or Redis
// goes away and comes back, or MariaDB, Redis, WeChat or the ERP answers
// slower than the time limit. Every reply must stay the envelope (or the
// time limit's 503, or the empty 503 of a route breaker that opened after
// such timeouts), routes that do not need the failing service keep
// answering, the service answers normally again once the service is back,
// and no write is lost or doubled.
//
// MariaDB cannot really be stopped here: every test binary runs against the
// one server that scripts/test starts. Instead a proxy sits between the
// service and MariaDB, and "MariaDB stops" means the proxy closes every
// connection and resets new ones, which is what the client sees of a
// stopped server. The app's Redis is its own, so it is stopped for real.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/appsupport/app.h"
#include "tests/support/wait.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTimeoutMs = 1000;
// Far above the time limit: a reply later than this is a hung connection.
constexpr auto kClientTimeout = 8s;
// How long a route may take to show the expected outcome.
constexpr auto kAwait = 40s;
// The least time a fault lasts.
constexpr auto kMinFault = 1500ms;

constexpr const char* kLogin = "/api/auth/loginByWeixin";
constexpr const char* kInfo = "/api/user/info";
constexpr const char* kPunch = "/api/user/punchClock";
constexpr const char* kToday = "/api/user/punchClock/get_to_day";
constexpr const char* kLeadAdd = "/api/v1/acquirer_student/add";
constexpr const char* kLeadPage = "/api/v1/acquirer_student/page?page=1&rows=5";
constexpr const char* kLeadTotal = "/api/v1/acquirer_student/total";
constexpr const char* kCityTree = "/api/v1/base_organ/get_erp_city_tree";

constexpr const char* kQrCode = "/api/user/share/jzQrcode";
constexpr const char* kBindMobile = "/api/user/bindMobile";

constexpr const char* kSessionKey = "c2Vzc2lvbi1rZXktMTIzNA==";

// The ERP answers the profile, the school names of the lead page and the
// city tree.
constexpr const char* kErpFixture =
    R"({"GetUser": {"reply": {"userName": "张三", "cityName": "杭州市", "erpRoleType": 0}},
        "GetErpSchool": {"reply": {"school": [{"id": 101, "name": "西湖校区", "organ_id": 11}]}},
        "GetErpCityTree": {"reply": {"nodes": [{"id": 33, "text": "浙江省"}]}}})";

// What a reply was: "200" or "500" (the envelope's code), "timeout" (the
// time limit's 503) or "shed" (a 503 of the chain's breaker, with no body).
// Anything else is a problem, described in the second member.
std::pair<std::string, std::string> Classify(const testsupport::HttpReply& r) {
  if (!r.error.empty()) {
    return {"", "transport error: " + r.error};
  }
  if (r.status == 503) {
    if (r.body == "Request Timeout") {
      return {"timeout", ""};
    }
    if (r.body.empty()) {
      return {"shed", ""};
    }
    return {"", "status 503: " + r.body};
  }
  if (r.status != 200) {
    return {"", "status " + std::to_string(r.status) + ": " + r.body};
  }
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object()) {
    return {"", "not a JSON object: " + r.body};
  }
  const auto& o = v.as_object();
  if (o.size() != 3 || !o.contains("code") || !o.at("code").is_int64() || !o.contains("msg") ||
      !o.at("msg").is_string() || !o.contains("data")) {
    return {"", "not the envelope: " + r.body};
  }
  long long code = o.at("code").as_int64();
  if (code != 200 && code != 500) {
    return {"", "unexpected code: " + r.body};
  }
  if (code == 500 && o.at("msg").as_string().empty()) {
    return {"", "failure without a message: " + r.body};
  }
  return {std::to_string(code), ""};
}

// Today's local date as the service writes it (the database's own zone
// may be another).
std::string LocalToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

struct Outcome {
  std::string route;
  std::string kind;  // as Classify
  Clock::time_point start, end;
};

// One sign-in attempt, by the open id its code stands for.
struct SignIn {
  std::string openid;
  std::string kind;
  std::int64_t user_id = 0;  // from a successful reply
  Clock::time_point start, end;
};

// Requests of every route in turn from a few threads until stopped.
class RequestMix {
 public:
  // A call makes one request and returns its reply.
  using Call = std::function<testsupport::HttpReply()>;
  // Told each classified reply (for the routes that keep records).
  using Seen = std::function<void(const testsupport::HttpReply&, const std::string& kind, Clock::time_point start,
                                  Clock::time_point end)>;
  struct Route {
    std::string name;
    Call call;
    Seen seen;
  };

  explicit RequestMix(std::vector<Route> routes) : routes_(std::move(routes)) {
    for (size_t t = 0; t < 6; ++t) {
      threads_.emplace_back([this, t] {
        // Each thread starts at another route, so that every route is in
        // flight at most moments.
        for (size_t i = t; !stop_; ++i) {
          const Route& route = routes_[i % routes_.size()];
          auto start = Clock::now();
          testsupport::HttpReply reply = route.call();
          auto end = Clock::now();
          auto [kind, problem] = Classify(reply);
          if (problem.empty() && route.seen) {
            route.seen(reply, kind, start, end);
          }
          std::lock_guard lock(mu_);
          if (!problem.empty()) {
            bad_.push_back(route.name + ": " + problem);
          } else {
            outcomes_.push_back({route.name, kind, start, end});
            if (kind == "500") {
              messages_[route.name].insert(std::string(json::parse(reply.body).at("msg").as_string()));
            }
          }
          // A steady mix, not a busy loop.
          std::this_thread::sleep_for(3ms);
        }
      });
    }
  }
  ~RequestMix() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }

  // Waits until a request of the route sent at or after since got an
  // outcome that pred accepts.
  bool Await(const std::string& route, Clock::time_point since, const std::function<bool(const std::string&)>& pred) {
    return testsupport::WaitUntil(
        [&] {
          std::lock_guard lock(mu_);
          return std::any_of(outcomes_.begin(), outcomes_.end(), [&](const Outcome& o) {
            return o.route == route && o.start >= since && pred(o.kind);
          });
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kAwait), 20ms);
  }
  // When the last reply other than 200 came.
  std::optional<Clock::time_point> LastFailure() {
    std::lock_guard lock(mu_);
    std::optional<Clock::time_point> last;
    for (const auto& o : outcomes_) {
      if (o.kind != "200" && (!last || o.end > *last)) {
        last = o.end;
      }
    }
    return last;
  }
  // When the first request of the route sent at or after since got 200.
  std::optional<Clock::time_point> FirstOk(const std::string& route, Clock::time_point since) {
    std::lock_guard lock(mu_);
    std::optional<Clock::time_point> first;
    for (const auto& o : outcomes_) {
      if (o.route == route && o.start >= since && o.kind == "200" && (!first || o.end < *first)) {
        first = o.end;
      }
    }
    return first;
  }
  bool AwaitOk(const std::string& route, Clock::time_point since) {
    return Await(route, since, [](const std::string& k) { return k == "200"; });
  }
  bool AwaitFailure(const std::string& route, Clock::time_point since) {
    return Await(route, since, [](const std::string& k) { return k != "200"; });
  }

  // The outcomes of the route's requests sent within [from, to) that were
  // not "200".
  std::vector<std::string> FailuresBetween(const std::string& route, Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& o : outcomes_) {
      if (o.route == route && o.end >= from && o.start < to && o.kind != "200") {
        out.push_back(o.kind);
      }
    }
    return out;
  }

  std::vector<std::string> Bad() {
    std::lock_guard lock(mu_);
    return bad_;
  }
  std::string Summary() {
    std::lock_guard lock(mu_);
    std::map<std::string, std::map<std::string, int>> n;
    for (const auto& o : outcomes_) {
      ++n[o.route][o.kind];
    }
    std::string s;
    for (const auto& [route, kinds] : n) {
      s += route + ":";
      for (const auto& [k, c] : kinds) {
        s += " " + k + "=" + std::to_string(c);
      }
      s += "\n";
    }
    for (const auto& [route, msgs] : messages_) {
      for (const auto& m : msgs) {
        s += "  " + route + " failed with: " + m + "\n";
      }
    }
    return s;
  }

 private:
  std::vector<Route> routes_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Outcome> outcomes_;
  std::map<std::string, std::set<std::string>> messages_;
  std::vector<std::string> bad_;
  std::vector<std::thread> threads_;
};

class DependencyFaultTest : public ::testing::Test {
 protected:
  // An app per test: a fault leaves the SQL pool's breaker shedding for a
  // while after the database is back.
  void SetUp() override {
    testsupport::AppOptions o;
    o.timeout_ms = kTimeoutMs;
    o.rpc_timeout_ms = 3000;
    o.mysql_proxy = true;
    o.redis_proxy = true;
    o.erp_fixture = ErpFixtureFile();
    app_ = new testsupport::TestApp(o);
    // The staff member of the mix: signed in, an approved part-timer, so
    // the lead form takes leads for them.
    std::string code = NewCode("staff");
    auto first = app_->PostJson(kLogin, json::serialize(json::object{{"code", code}}));
    ASSERT_EQ(Classify(first).first, "200") << first.body;
    user_id_ = json::parse(first.body).at("data").at("userInfo").at("id").as_int64();
    token_ = app_->TokenFor(user_id_);
    app_->Sql("insert into vorlix_mkt_part_time_user (user_id, check_state, del_flag, mk_id, name) values (" +
              std::to_string(user_id_) + ", 57, 0, 'MK-FAULT', '李四')");
  }

  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

  static std::string ErpFixtureFile() {
    std::string path = testsupport::Env("VX_SCRATCH") + "/faults_erp_" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << kErpFixture;
    return path;
  }

  // A WeChat code of its own open id ("of-" + tag), told to the stand-in.
  static std::string NewCode(const std::string& tag) {
    std::string code = "fc-" + tag;
    app_->WechatControl(json::serialize(json::object{
        {"codes", json::object{{code, json::object{{"openid", "of-" + tag}, {"session_key", kSessionKey}}}}}}));
    return code;
  }

  testsupport::HttpReply Send(const std::string& method, const std::string& path, const std::string& body,
                              bool with_token) const {
    std::vector<std::string> h;
    if (!body.empty()) {
      h.push_back("Content-Type: application/json");
    }
    if (with_token) {
      h.push_back("Authorization: Bearer " + token_);
    }
    return testsupport::HttpDo(method, app_->BaseUrl() + path, body, h,
                               std::chrono::duration_cast<std::chrono::milliseconds>(kClientTimeout));
  }

  std::vector<RequestMix::Route> Routes() {
    std::vector<RequestMix::Route> r;
    r.push_back({"login",
                 [this] {
                   std::string tag = std::to_string(getpid()) + "-" + std::to_string(next_signin_++);
                   std::string code = NewCode(tag);
                   {
                     std::lock_guard lock(mu_);
                     pending_openid_[std::this_thread::get_id()] = "of-" + tag;
                   }
                   return Send("POST", kLogin, json::serialize(json::object{{"code", code}}), false);
                 },
                 [this](const testsupport::HttpReply& reply, const std::string& kind, Clock::time_point start,
                        Clock::time_point end) {
                   std::lock_guard lock(mu_);
                   SignIn s{pending_openid_[std::this_thread::get_id()], kind, 0, start, end};
                   if (kind == "200") {
                     s.user_id = json::parse(reply.body).at("data").at("userInfo").at("id").as_int64();
                   }
                   signins_.push_back(s);
                 }});
    r.push_back({"info", [this] { return Send("GET", kInfo, "", true); }, nullptr});
    r.push_back({"punch",
                 [this] {
                   std::int64_t type = (next_punch_++ % 2) + 1;
                   return Send("POST", kPunch,
                               json::serialize(json::object{{"lat", "30.27,120.15"}, {"address", "西湖区文三路"},
                                                            {"type", type}}),
                               true);
                 },
                 [this](const testsupport::HttpReply&, const std::string& kind, Clock::time_point,
                        Clock::time_point) {
                   if (kind == "200") {
                     punched_ = true;
                   }
                 }});
    r.push_back({"today", [this] { return Send("GET", kToday, "", true); }, nullptr});
    r.push_back({"lead",
                 [this] {
                   std::string phone = std::to_string(13900000000LL + next_lead_++);
                   {
                     std::lock_guard lock(mu_);
                     pending_phone_[std::this_thread::get_id()] = phone;
                   }
                   return Send("POST", kLeadAdd,
                               json::serialize(json::object{{"name", "王小明"},
                                                            {"age_group", 3},
                                                            {"stu_link_person", "王先生"},
                                                            {"stu_phone", phone},
                                                            {"sch_id", 101},
                                                            {"address", "滨江区"},
                                                            {"user_id", user_id_}}),
                               false);
                 },
                 [this](const testsupport::HttpReply&, const std::string& kind, Clock::time_point,
                        Clock::time_point) {
                   std::lock_guard lock(mu_);
                   if (kind == "200") {
                     leads_ok_.push_back(pending_phone_[std::this_thread::get_id()]);
                   }
                 }});
    r.push_back({"page", [this] { return Send("GET", kLeadPage, "", true); }, nullptr});
    r.push_back({"total", [this] { return Send("GET", kLeadTotal, "", true); }, nullptr});
    r.push_back({"erp", [this] { return Send("GET", kCityTree, "", true); }, nullptr});
    return r;
  }

  static const std::vector<std::string>& AllRoutes() {
    static const std::vector<std::string> all{"login", "info", "punch", "today", "lead", "page", "total", "erp"};
    return all;
  }

  // A fault under the mix: the routes in `affected` show it and those in
  // `unaffected` never do, from its start to its end; every route answers
  // 200 again once it ends. A short fault checks that the unaffected routes
  // answer while it lasts; an outage checks that every route is back within
  // kRecovery of the dependency's return, and outlasts its failures in the
  // route breakers' window.
  struct Fault {
    std::function<void()> on, off;
    Clock::duration hold;  // the least time the fault lasts
    std::vector<std::string> affected, unaffected;
    bool outage = false;
  };

  void RunFault(const std::function<void()>& on, const std::function<void()>& off,
                const std::vector<std::string>& affected, const std::vector<std::string>& unaffected) {
    Run({on, off, kMinFault, affected, unaffected, false});
  }
  void RunOutage(const std::function<void()>& on, const std::function<void()>& off, Clock::duration hold,
                 const std::vector<std::string>& fails, const std::vector<std::string>& unaffected) {
    Run({on, off, hold, fails, unaffected, true});
  }

  void Run(const Fault& f) {
    constexpr auto kRecovery = 15s;
    RequestMix mix(Routes());
    auto begin = Clock::now();
    for (const auto& route : AllRoutes()) {
      ASSERT_TRUE(mix.AwaitOk(route, begin)) << route << " does not answer before the fault\n" << mix.Summary();
    }

    fault_on_ = Clock::now();
    f.on();
    fault_on_done_ = Clock::now();
    for (const auto& route : f.affected) {
      EXPECT_TRUE(mix.AwaitFailure(route, fault_on_)) << route << " shows no failure during the fault\n"
                                                      << mix.Summary();
    }
    if (!f.outage) {
      for (const auto& route : f.unaffected) {
        EXPECT_TRUE(mix.AwaitOk(route, fault_on_)) << route << " stopped answering during the fault\n"
                                                   << mix.Summary();
      }
    }
    // The fault lasts its time on purpose: requests meet it at every step.
    std::this_thread::sleep_until(fault_on_ + f.hold);
    fault_off_ = Clock::now();
    f.off();
    fault_off_done_ = Clock::now();

    const Clock::time_point back = f.outage ? fault_off_done_ : fault_off_;
    for (const auto& route : AllRoutes()) {
      EXPECT_TRUE(mix.AwaitOk(route, back)) << route << " did not recover\n" << mix.Summary();
      if (!f.outage) {
        continue;
      }
      if (auto first = mix.FirstOk(route, back)) {
        std::cout << route << " answered again "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(*first - back).count()
                  << " ms after the return\n";
        EXPECT_LE(*first - back, kRecovery)
            << route << " answered again only "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*first - back).count()
            << " ms after the return\n"
            << mix.Summary();
      }
    }
    // The route breakers belong to the process: the next test starts once
    // the fault's failures have left their 10 s window (a span of time, which
    // nothing outside the breakers shows).
    if (auto last = f.outage ? mix.LastFailure() : std::nullopt) {
      std::this_thread::sleep_until(std::min(*last + 10500ms, Clock::now() + 15s));
    }
    mix.Stop();
    for (const auto& route : f.unaffected) {
      EXPECT_EQ(mix.FailuresBetween(route, fault_on_, fault_off_done_), std::vector<std::string>{})
          << route << " does not need the failing service\n"
          << mix.Summary();
    }
    EXPECT_EQ(mix.Bad(), std::vector<std::string>{}) << mix.Summary();
    std::cout << mix.Summary();
  }

  // The stand-in this process started for the ERP, to freeze and thaw.
  static pid_t ErpStandin() {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "stat");
      std::string line;
      if (!std::getline(in, line)) {
        continue;
      }
      auto close = line.rfind(')');
      auto open = line.find('(');
      if (open == std::string::npos || close == std::string::npos) {
        continue;
      }
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == getpid() && line.substr(open + 1, close - open - 1) == "erp-standin") {
        return static_cast<pid_t>(std::stoi(line.substr(0, open)));
      }
    }
    ADD_FAILURE() << "no erp-standin child";
    return 0;
  }

  // Whether the request ran while the fault began or ended.
  bool Straddles(const SignIn& s) const {
    return (s.start < fault_on_done_ && s.end > fault_on_) || (s.start < fault_off_done_ && s.end > fault_off_);
  }

  // Lasting effects: each lead answered with success is stored once, no
  // phone twice; at most one attendance record per user and day, and one
  // for the staff member today if a clock request succeeded; a successful
  // sign-in's user exists, one row per open id.
  void CheckWrites() {
    std::lock_guard lock(mu_);
    std::set<std::string> ok(leads_ok_.begin(), leads_ok_.end());
    EXPECT_EQ(ok.size(), leads_ok_.size());
    std::string per_phone = app_->Sql(
        "select stu_phone, count(*) from vorlix_acquirer_student where user_id = " + std::to_string(user_id_) +
        " group by stu_phone");
    std::map<std::string, int> stored;
    for (size_t pos = 0; pos < per_phone.size();) {
      size_t nl = per_phone.find('\n', pos);
      std::string line = per_phone.substr(pos, nl - pos);
      pos = nl == std::string::npos ? per_phone.size() : nl + 1;
      size_t tab = line.find('\t');
      if (tab != std::string::npos) {
        stored[line.substr(0, tab)] = std::stoi(line.substr(tab + 1));
      }
    }
    for (const auto& phone : ok) {
      EXPECT_EQ(stored[phone], 1) << "lead " << phone << " was answered with success";
    }
    for (const auto& [phone, n] : stored) {
      EXPECT_EQ(n, 1) << "lead " << phone << " stored more than once";
    }

    EXPECT_EQ(app_->Sql("select user_id, date, count(*) from vorlix_acquirer_attendance_record "
                        "group by user_id, date having count(*) > 1"),
              "");
    if (punched_) {
      EXPECT_EQ(app_->Sql("select count(*) from vorlix_acquirer_attendance_record where user_id = " +
                          std::to_string(user_id_) + " and date = '" + LocalToday() + "'"),
                "1\n");
    }

    EXPECT_EQ(app_->Sql("select weixin_openid, count(*) from vorlix_user group by weixin_openid having count(*) > 1"),
              "");
    auto users = Users();
    for (const auto& s : signins_) {
      if (s.kind == "200") {
        EXPECT_TRUE(users.contains(s.openid) && users[s.openid].first == s.user_id) << "signed in as " << s.openid;
      }
    }
  }

  // The user rows: open id -> (id, whether a sign-in time is set).
  static std::map<std::string, std::pair<std::int64_t, bool>> Users() {
    std::map<std::string, std::pair<std::int64_t, bool>> out;
    std::string rows = app_->Sql("select weixin_openid, id, last_login_time > 0 from vorlix_user");
    std::istringstream in(rows);
    std::string openid;
    std::int64_t id = 0;
    int signed_in = 0;
    while (in >> openid >> id >> signed_in) {
      out[openid] = {id, signed_in == 1};
    }
    return out;
  }

  // A sign-in answered with a failure (Redis up) left no user;
  // one in flight as the fault began or ended may have committed just
  // before its connection went, but then whole (with its sign-in time).
  void CheckFailedSignInsLeftNoRow(bool some_must_fail) {
    std::lock_guard lock(mu_);
    auto users = Users();
    int failed = 0;
    for (const auto& s : signins_) {
      if (s.kind != "500") {
        continue;
      }
      ++failed;
      auto it = users.find(s.openid);
      if (Straddles(s)) {
        EXPECT_TRUE(it == users.end() || it->second.second) << "half a sign-in of " << s.openid << " stored";
      } else {
        EXPECT_TRUE(it == users.end()) << "failed sign-in of " << s.openid << " stored a user";
      }
    }
    if (some_must_fail) {
      EXPECT_GT(failed, 0) << "no sign-in failed";
    }
  }

  inline static testsupport::TestApp* app_ = nullptr;
  std::int64_t user_id_ = 0;
  std::string token_;
  std::atomic<long long> next_signin_{0};
  std::atomic<long long> next_punch_{0};
  std::atomic<long long> next_lead_{0};
  std::atomic<bool> punched_{false};
  // Each change of the fault takes from the first to the second moment.
  Clock::time_point fault_on_, fault_on_done_, fault_off_, fault_off_done_;

  std::mutex mu_;
  std::map<std::thread::id, std::string> pending_openid_;
  std::map<std::thread::id, std::string> pending_phone_;
  std::vector<SignIn> signins_;
  std::vector<std::string> leads_ok_;
};

TEST_F(DependencyFaultTest, MariadbStopsAndComesBack) {
  RunFault([] { app_->MysqlProxy()->Down(); }, [] { app_->MysqlProxy()->Pass(); },
           {"login", "info", "punch", "today", "lead", "page", "total"}, {"erp"});
  CheckWrites();
  CheckFailedSignInsLeftNoRow(true);
}

TEST_F(DependencyFaultTest, MariadbSlowerThanTheTimeLimit) {
  // Each chunk held 700 ms: every statement takes over 1.4 s.
  RunFault([] { app_->MysqlProxy()->Slow(700ms); }, [] { app_->MysqlProxy()->Pass(); },
           {"login", "info", "punch", "today", "lead", "page", "total"}, {"erp"});
  CheckWrites();
  CheckFailedSignInsLeftNoRow(false);
}

TEST_F(DependencyFaultTest, RedisStopsAndComesBack) {
  // The session-key store is in Redis: sign-in writes it; the routes that
  // read the caller's claims go on without the key, which they do not use.
  RunFault([] { app_->StopRedis(); }, [] { app_->StartRedis(); }, {"login"},
           {"info", "punch", "today", "lead", "page", "total", "erp"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, RedisSlowerThanTheTimeLimit) {
  // 2.4 s a command: beyond the time limit, within the client's own.
  RunFault([] { app_->RedisProxy()->Slow(1200ms); }, [] { app_->RedisProxy()->Pass(); }, {"login", "info", "punch"},
           {"today", "lead", "page", "total", "erp"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, WechatSlowerThanTheTimeLimit) {
  RunFault([] { app_->WechatControl(R"({"delay_ms": 1500})"); }, [] { app_->WechatControl(R"({"delay_ms": 0})"); },
           {"login"}, {"info", "punch", "today", "lead", "page", "total", "erp"});
  CheckWrites();
  CheckFailedSignInsLeftNoRow(false);
}

TEST_F(DependencyFaultTest, ErpSlowerThanTheTimeLimit) {
  RunFault(
      [] {
        app_->SetErpFixture(
            R"({"GetUser": {"delay_ms": 2000}, "GetErpSchool": {"delay_ms": 2000},
                "GetErpCityTree": {"delay_ms": 2000}})");
      },
      [] { app_->SetErpFixture(kErpFixture); }, {"info", "page", "erp"},
      {"login", "punch", "today", "lead", "total"});
  CheckWrites();
}

// Many requests at once to one route: how each was answered and how long
// the slowest took.
struct Flood {
  std::vector<std::string> kinds;  // as Classify, or the problem
  Clock::duration longest{};
  std::string Summary() const {
    std::map<std::string, int> n;
    for (const auto& k : kinds) {
      ++n[k];
    }
    std::string s;
    for (const auto& [k, c] : n) {
      s += " " + k + "=" + std::to_string(c);
    }
    return s + ", slowest " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) + " ms";
  }
};

Flood FloodOf(int n, const std::function<testsupport::HttpReply()>& call) {
  Flood f;
  f.kinds.resize(static_cast<size_t>(n));
  std::vector<Clock::duration> took(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      auto start = Clock::now();
      auto [kind, problem] = Classify(call());
      took[static_cast<size_t>(i)] = Clock::now() - start;
      f.kinds[static_cast<size_t>(i)] = problem.empty() ? kind : problem;
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  f.longest = *std::max_element(took.begin(), took.end());
  return f;
}

// A request answered within the time limit, give or take the way there.
constexpr auto kWithinTimeout = std::chrono::milliseconds(kTimeoutMs) + 600ms;

// 80 requests in flight to a MySQL route while MySQL hangs: each is
// answered within the time limit, the ERP lookup (no MySQL) keeps
// answering 200 meanwhile, and once MySQL answers again the route serves
// as many at once as before: no connection was lost.
TEST_F(DependencyFaultTest, MysqlHungWithEightyRequestsInFlight) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      // The pooled connections go; new ones get no greeting.
      {"silent from the start",
       [] {
         app_->MysqlProxy()->Down();
         app_->MysqlProxy()->Stall();
       }},
      {"stalled after its handshake", [] { app_->MysqlProxy()->Stall(); }},
  };
  auto today = [this] { return Send("GET", kToday, "", true); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Classify(today()).first, "200");
    c.fault();

    std::atomic<bool> stop{false};
    std::vector<std::string> lookups;
    Clock::duration slowest_lookup{};
    std::thread lookup([&] {
      while (!stop) {
        auto start = Clock::now();
        auto [kind, problem] = Classify(Send("GET", kCityTree, "", true));
        slowest_lookup = std::max(slowest_lookup, Clock::now() - start);
        lookups.push_back(problem.empty() ? kind : problem);
        // A steady trickle of lookups beside the flood.
        std::this_thread::sleep_for(20ms);
      }
    });
    Flood f = FloodOf(80, today);
    stop = true;
    lookup.join();

    EXPECT_LT(f.longest, kWithinTimeout) << f.Summary();
    for (const auto& k : f.kinds) {
      EXPECT_TRUE(k == "timeout" || k == "shed" || k == "500") << f.Summary();
    }
    EXPECT_FALSE(lookups.empty());
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "200"), static_cast<long>(lookups.size()))
        << "the ERP lookup during the stall";
    EXPECT_LT(slowest_lookup, std::chrono::milliseconds(kTimeoutMs));

    app_->MysqlProxy()->Pass();
    Flood again;
    testsupport::WaitUntil(
        [&] {
          again = FloodOf(80, today);
          return std::count(again.kinds.begin(), again.kinds.end(), "200") == 80;
        },
        20s, 200ms);
    EXPECT_EQ(std::count(again.kinds.begin(), again.kinds.end(), "200"), 80) << again.Summary();
  }
}

// Redis hung or stopped: the QR code and the phone binding, which need it,
// fail with their failure replies within the time limit (or, hung, the time
// limit's 503, the request's deadline cutting the command at that moment,
// and then the route breaker's; so the hung case comes last).
TEST_F(DependencyFaultTest, RedisHungOrStoppedQrCodeAndBindingFail) {
  struct Case {
    const char* name;
    std::function<void()> on, off;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {"stopped", [] { app_->StopRedis(); }, [] { app_->StartRedis(); }, {"500"}},
      {"hung", [] { app_->RedisProxy()->Stall(); }, [] { app_->RedisProxy()->Pass(); }, {"500", "timeout", "shed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.on();
    Flood qr = FloodOf(20, [this] { return Send("GET", kQrCode, "", true); });
    Flood bind = FloodOf(20, [this] {
      return Send("POST", kBindMobile, json::serialize(json::object{{"encryptedData", "AAAA"}, {"iv", "AAAA"}}), true);
    });
    c.off();
    for (const Flood* f : {&qr, &bind}) {
      EXPECT_LT(f->longest, kWithinTimeout) << f->Summary();
      for (const auto& k : f->kinds) {
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), k), c.allowed.end()) << f->Summary();
      }
    }
  }
}

// Each dependency stopped for 10 s, then frozen for 10 s (MariaDB and Redis
// behind their proxies, which hold every byte; the ERP stand-in stopped by
// a signal): the routes come back within 15 s of its return, and the
// replies in between are the envelope or a 503.
TEST_F(DependencyFaultTest, MariadbStoppedForTenSeconds) {
  RunOutage([] { app_->MysqlProxy()->Down(); }, [] { app_->MysqlProxy()->Pass(); }, 10s, {"today", "total"},
            {"erp"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, MariadbFrozenForTenSeconds) {
  RunOutage([] { app_->MysqlProxy()->Stall(); }, [] { app_->MysqlProxy()->Pass(); }, 10s, {"today", "total"},
            {"erp"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, RedisStoppedForTenSeconds) {
  RunOutage([] { app_->StopRedis(); }, [] { app_->StartRedis(); }, 10s, {"login"},
            {"today", "lead", "page", "total", "erp"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, RedisFrozenForTenSeconds) {
  RunOutage([] { app_->RedisProxy()->Stall(); }, [] { app_->RedisProxy()->Pass(); }, 10s, {"login"},
            {"today", "lead", "page", "total", "erp"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, ErpStoppedForTenSeconds) {
  RunOutage([] { app_->StopErp(); }, [] { app_->StartErp(); }, 10s, {"erp", "info"},
            {"login", "punch", "today", "lead", "total"});
  CheckWrites();
}

TEST_F(DependencyFaultTest, ErpFrozenForTenSeconds) {
  pid_t erp = ErpStandin();
  ASSERT_GT(erp, 0);
  RunOutage([erp] { ::kill(erp, SIGSTOP); }, [erp] { ::kill(erp, SIGCONT); }, 10s, {"erp", "info"},
            {"login", "punch", "today", "lead", "total"});
  CheckWrites();
}

}  // namespace

namespace {

// A sign-in whose connection to MariaDB goes after its insert ran and
// before its commit: the user row goes with the transaction, and the same
// person signs in normally afterwards.
TEST_F(DependencyFaultTest, SignInCutInsideItsTransactionLeavesNoUser) {
  const std::string tag = "cut-" + std::to_string(getpid());
  const std::string openid = "of-" + tag;
  const std::string code = NewCode(tag);
  // Read as another session that sees uncommitted rows.
  auto rows_seen = [&](bool uncommitted) {
    return app_->Sql(std::string(uncommitted ? "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; " : "") +
                     "select count(*) from vorlix_user where weixin_openid = '" + openid + "'");
  };
  // Every statement now takes a few hundred milliseconds: the insert shows
  // long before the commit could be sent.
  app_->MysqlProxy()->Slow(150ms);
  testsupport::HttpReply reply;
  std::thread signin([&] { reply = Send("POST", kLogin, json::serialize(json::object{{"code", code}}), false); });
  // Polled without a pause: the fault must come between the insert and the commit.
  bool inserted = testsupport::WaitUntil([&] { return rows_seen(true) == "1\n"; }, 20s, 0ms);
  app_->MysqlProxy()->Down();
  signin.join();
  app_->MysqlProxy()->Pass();
  ASSERT_TRUE(inserted) << "the sign-in never inserted its user";
  auto [kind, problem] = Classify(reply);
  EXPECT_EQ(problem, "");
  EXPECT_NE(kind, "200") << reply.body;

  // The server rolls the transaction of the lost connection back.
  bool gone = testsupport::WaitUntil([&] { return rows_seen(true) == "0\n"; }, 20s, 20ms);
  EXPECT_TRUE(gone) << "the cut sign-in's user row stays";
  EXPECT_EQ(rows_seen(false), "0\n");

  NewCode(tag);
  auto again = Send("POST", kLogin, json::serialize(json::object{{"code", code}}), false);
  EXPECT_EQ(Classify(again).first, "200") << again.body;
  EXPECT_EQ(rows_seen(false), "1\n");
}

// The first clock-in and clock-out of a day sent together (a double tap):
// both are answered "ok" and both times land in the day's one record.
TEST_F(DependencyFaultTest, SimultaneousFirstClockRequestsAllSucceed) {
  app_->Sql("DELETE FROM vorlix_acquirer_attendance_record");
  constexpr int kThreads = 8;
  std::mutex mu;
  std::vector<std::string> failed;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto r = Send("POST", kPunch,
                    json::serialize(json::object{{"lat", "30.27,120.15"}, {"address", "西湖区文三路"}, {"type", t % 2 + 1}}),
                    true);
      if (Classify(r).first != "200") {
        std::lock_guard lock(mu);
        failed.push_back(r.error.empty() ? r.body : r.error);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_EQ(app_->Sql("select count(*), start_time is not null, end_time is not null from "
                      "vorlix_acquirer_attendance_record where user_id = " +
                      std::to_string(user_id_)),
            "1\t1\t1\n");
}

// First sign-ins of different people at the same moment, as on the morning
// a team starts: every one of them gets in, none refused by another's
// lock on the user table.
TEST_F(DependencyFaultTest, SimultaneousFirstSignInsAllSucceed) {
  constexpr int kThreads = 8, kEach = 6;
  std::vector<std::string> codes;
  for (int i = 0; i < kThreads * kEach; ++i) {
    codes.push_back(NewCode("first-" + std::to_string(getpid()) + "-" + std::to_string(i)));
  }
  std::mutex mu;
  std::vector<std::string> failed;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = Send("POST", kLogin, json::serialize(json::object{{"code", codes[t * kEach + i]}}), false);
        if (Classify(r).first != "200") {
          std::lock_guard lock(mu);
          failed.push_back(r.error.empty() ? r.body : r.error);
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_EQ(app_->Sql("select count(*) from vorlix_user where weixin_openid like 'of-first-%'"),
            std::to_string(kThreads * kEach) + "\n");
}

}  // namespace
