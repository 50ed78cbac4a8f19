#include "platform/base/histogram.h"

#include <algorithm>

#include <fmt/format.h>

namespace platform {

void AppendDurationSeries(std::string& out, std::string_view name, std::string_view labels,
                          std::span<const std::uint64_t, kDurationBucketsMs.size()> le, std::uint64_t count,
                          std::string_view sum) {
  std::string lead = labels.empty() ? std::string() : std::string(labels) + ",";
  std::string own = labels.empty() ? std::string() : "{" + std::string(labels) + "}";
  std::uint64_t cum = 0;
  for (std::size_t i = 0; i < le.size(); ++i) {
    cum += le[i];
    out += fmt::format("{}_bucket{{{}le=\"{}\"}} {}\n", name, lead, kDurationBucketsMs[i], std::min(cum, count));
  }
  out += fmt::format("{}_bucket{{{}le=\"+Inf\"}} {}\n", name, lead, count);
  out += fmt::format("{}_sum{} {}\n", name, own, sum);
  out += fmt::format("{}_count{} {}\n", name, own, count);
}

}  // namespace platform
