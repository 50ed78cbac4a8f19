/*
 * Sends statistics summaries as JSON to a URL from a background thread. Post builds the body on
 * the caller's thread and queues it under mu_; Run takes bodies out one at a time and hands them
 * to Send without holding the lock. The destructor sets stop_, wakes Run and joins it.
 */
#include "platform/http/report.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace platform::http {

Reporter::Reporter(std::string url, std::string name) : url_(std::move(url)), name_(std::move(name)) {
  thread_ = std::thread([this] { Run(); });
}

Reporter::~Reporter() {
  {
    // Set under the lock, so the change cannot slip between Run's check of the condition and its
    // sleep.
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // May wait for a transfer in progress, which the timeouts in Send limit to about ten seconds.
  thread_.join();
}

std::string Reporter::Body(const std::string& name, const Stats::Summary& s, std::chrono::milliseconds interval,
                           std::int64_t unix_seconds) {
  // The floor of one millisecond keeps the qps division finite for a zero interval. For 60000 ms
  // and 30 requests, secs is 60 and qps 0.5.
  double secs = std::max(0.001, static_cast<double>(interval.count()) / 1000.0);
  platform::json::Writer w;
  w.BeginObject();
  w.Key("name").String(name);
  w.Key("pid").Int(static_cast<std::int64_t>(getpid()));
  w.Key("timestamp").Int(unix_seconds);
  w.Key("interval").Double(secs);
  w.Key("requests").Int(s.requests);
  w.Key("qps").Double(static_cast<double>(s.requests) / secs);
  w.Key("drops").Int(s.drops);
  w.Key("avg").Double(s.avg_ms);
  w.Key("p50").Double(s.p50_ms);
  w.Key("p90").Double(s.p90_ms);
  w.Key("p99").Double(s.p99_ms);
  w.EndObject();
  return w.Take();
}

void Reporter::Post(const Stats::Summary& s, std::chrono::milliseconds interval) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string body = Body(name_, s, interval, now.count());
  {
    std::lock_guard lk(mu_);
    // The oldest report gives way, so a caller never waits for room and the queue stays at
    // kMaxPending or less.
    if (pending_.size() >= kMaxPending) {
      pending_.pop_front();
    }
    pending_.push_back(std::move(body));
  }
  cv_.notify_one();
}

void Reporter::Run() {
  std::unique_lock lk(mu_);
  while (true) {
    cv_.wait(lk, [this] { return stop_ || !pending_.empty(); });
    // Tested before the queue is used: reports still waiting at shutdown are dropped, not sent.
    if (stop_) {
      return;
    }
    std::string body = std::move(pending_.front());
    pending_.pop_front();
    // The body has been moved out, so Post can add more during a slow transfer.
    lk.unlock();
    Send(body);
    lk.lock();
  }
}

void Reporter::Send(const std::string& body) {
  static std::once_flag once;
  // Global setup must happen once per process, even with several reporters.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    return;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // curl keeps this pointer without copying; body has to live until the transfer returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Keeps curl from using signals for timeouts, which does not suit a process with many threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The star turns proxies off for all hosts, those from the environment included.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  // Discards the reply. Returning less than the full size would make curl fail the transfer; the
  // plus sign turns the lambda into the plain function pointer that the variadic call needs.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  bool ok = rc == CURLE_OK && status >= 200 && status < 300;
  if (!ok && !failing_) {
    // The URL's query may hold a credential: name the host only.
    CURLU* u = curl_url();
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK) {
      curl_url_get(u, CURLUPART_HOST, &host, 0);
    }
    if (rc != CURLE_OK) {
      VX_LOG_ERROR("statistics report to {} failed: {}", host ? host : "?", curl_easy_strerror(rc));
    } else {
      VX_LOG_ERROR("statistics report to {} failed: HTTP {}", host ? host : "?", status);
    }
    curl_free(host);
    curl_url_cleanup(u);
  } else if (ok && failing_) {
    VX_LOG_INFO("statistics reports reach their receiver again");
  }
  // Only the reporter's thread touches this flag, so it needs no lock.
  failing_ = !ok;
}

}  // namespace platform::http
