#pragma once

#include <cstdint>
#include <memory>

namespace platform::http {

// Reads the CPU use of the process: thousandths (0..1000) of the CPU time
// available to it, averaged over the time since the previous Read. The
// server reads it from one background thread; tests inject a fixed value.
class CpuSampler {
 public:
  virtual ~CpuSampler() = default;
  virtual std::int64_t Read() = 0;
};

// The process's real CPU use. Inside a cgroup v2 with a CPU controller
// (cpu.max beside cpu.stat in the process's own cgroup) it reads the
// cgroup's usage over its quota (or the usable cores without one);
// otherwise the process's user + system time from /proc/self/stat over the
// cores it may run on. The first Read gives 0: it only sets the baseline.
std::shared_ptr<CpuSampler> NewSystemCpuSampler();

}  // namespace platform::http
