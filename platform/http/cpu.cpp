#include "platform/http/cpu.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

double UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) {
      return n;
    }
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<double>(n) : 1.0;
}

// The process's cgroup v2 directory, when its CPU controller is on there
// (the root cgroup has no cpu.max, so a host process falls back to its own
// times rather than the whole machine's).
std::string CgroupDir() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) {
      std::string dir = "/sys/fs/cgroup" + line.substr(3);
      if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
      }
      if (std::ifstream(dir + "/cpu.max") && std::ifstream(dir + "/cpu.stat")) {
        return dir;
      }
    }
  }
  return {};
}

class SystemCpuSampler final : public CpuSampler {
 public:
  SystemCpuSampler() : cgroup_(CgroupDir()), cores_(Cores()) {}

  std::int64_t Read() override {
    auto now = Clock::now();
    std::int64_t usage = UsageMicros();
    if (!started_ || usage < 0 || usage < last_usage_) {
      started_ = usage >= 0;
      last_usage_ = usage;
      last_time_ = now;
      return 0;
    }
    double wall = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_time_).count());
    double used = static_cast<double>(usage - last_usage_);
    last_usage_ = usage;
    last_time_ = now;
    if (wall <= 0) {
      return 0;
    }
    auto v = static_cast<std::int64_t>(used * 1000.0 / (wall * cores_));
    return std::clamp<std::int64_t>(v, 0, 1000);
  }

 private:
  double Cores() const {
    double cores = UsableCores();
    if (!cgroup_.empty()) {
      // "max 100000" has no quota; "50000 100000" is half a core.
      std::ifstream in(cgroup_ + "/cpu.max");
      std::string quota;
      double period = 0;
      if (in >> quota >> period && quota != "max" && period > 0) {
        double q = std::stod(quota) / period;
        if (q > 0) {
          cores = std::min(cores, q);
        }
      }
    }
    return cores;
  }

  // CPU time used so far in microseconds, or -1 when unreadable.
  std::int64_t UsageMicros() const {
    if (!cgroup_.empty()) {
      std::ifstream in(cgroup_ + "/cpu.stat");
      std::string key;
      std::int64_t value = 0;
      while (in >> key >> value) {
        if (key == "usage_usec") {
          return value;
        }
      }
      return -1;
    }
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields count from
    // after its last ')'. utime and stime are fields 14 and 15.
    auto close = text.rfind(')');
    if (close == std::string::npos) {
      return -1;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
      fields >> skip;
    }
    long long utime = 0;
    long long stime = 0;
    if (!(fields >> utime >> stime)) {
      return -1;
    }
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) {
      ticks = 100;
    }
    return (utime + stime) * 1000000LL / ticks;
  }

  std::string cgroup_;
  double cores_;
  bool started_ = false;
  std::int64_t last_usage_ = 0;
  Clock::time_point last_time_{};
};

}  // namespace

std::shared_ptr<CpuSampler> NewSystemCpuSampler() { return std::make_shared<SystemCpuSampler>(); }

}  // namespace platform::http
