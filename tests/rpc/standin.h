#pragma once

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

// The ERP stand-in as a child process on a free loopback port, with its own
// fixture and call log in a fresh temporary directory.
class ErpStandin {
 public:
  explicit ErpStandin(const std::string& fixture = "{}") {
    char tmpl[] = "/tmp/vx-erp-standin-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fixture_ = dir_ + "/fixture.json";
    log_ = dir_ + "/calls.jsonl";
    SetFixture(fixture);
    Start();
  }
  ~ErpStandin() {
    proc_.Stop();
    Shell("rm -rf '" + dir_ + "'");
  }

  void Start() {
    port_ = FreePort();
    proc_ = Process({BuildPath("tools/erp-standin/erp-standin"), "--listen", Addr(), "--fixture", fixture_, "--log",
                     log_},
                    dir_ + "/out.log");
    EXPECT_TRUE(WaitForPort(port_)) << "stand-in did not start";
  }
  void Stop() { proc_.Stop(); }

  // Replaced atomically: the stand-in never reads a half-written file.
  void SetFixture(const std::string& json) {
    std::string tmp = fixture_ + ".tmp";
    {
      std::ofstream out(tmp);
      out << json;
    }
    std::rename(tmp.c_str(), fixture_.c_str());
  }

  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every call received so far, oldest first.
  std::vector<boost::json::object> Calls() const {
    std::vector<boost::json::object> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) {
        out.push_back(boost::json::parse(line).as_object());
      }
    }
    return out;
  }

 private:
  std::string dir_, fixture_, log_;
  int port_ = 0;
  Process proc_;
};

}  // namespace testsupport
