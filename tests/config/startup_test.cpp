#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// Keeps spaces and shell characters in a path literal. The text itself must not hold a single
// quote, which would end the quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

class StartUp : public testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    // The process id separates test runs going on at the same time, and the counter separates
    // tests within one process.
    dir_ = fs::temp_directory_path() / ("vx-startup-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir_);
    bin_ = testsupport::BuildPath("vorlix-api");
    // A fatal failure in SetUp skips the test body, so a binary that was not built gives this one
    // message.
    ASSERT_TRUE(fs::exists(bin_)) << bin_;
  }
  void TearDown() override {
    if (erp_.Running()) {
      erp_.Stop();
    }
    fs::remove_all(dir_);
  }

  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // binary reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Runs the binary in dir_ with args; returns standard error (and output).
  std::string Run(const std::string& args, int* status) {
    // Bounded: a configuration wrongly accepted would serve instead of ending.
    return testsupport::Shell("cd " + Quote(dir_.string()) + " && timeout 60 " + Quote(bin_) + " " + args + " 2>&1",
                              status);
  }

  // A configuration that starts, on the private servers of the test run and
  // the local ERP stand-in (start-up dials the ERP).
  std::string Valid(int port) {
    if (!erp_.Running()) {
      erp_port_ = testsupport::FreePort();
      erp_ = testsupport::Process({testsupport::BuildPath("tools/erp-standin/erp-standin"), "--listen",
                                   "127.0.0.1:" + std::to_string(erp_port_), "--fixture",
                                   testsupport::RepoRoot() + "/tools/erp-standin/fixture.json", "--log",
                                   (dir_ / "erp-calls.log").string()},
                                  (dir_ / "erp.log").string());
      EXPECT_TRUE(testsupport::WaitForPort(erp_port_));
    }
    return "Name: startup-test\nPort: " + std::to_string(port) + "\nDataSource: " + testsupport::Env("VX_MYSQL_DSN") +
           "\nTable: t\nTransform:\n  Endpoints: [127.0.0.1:" + std::to_string(erp_port_) + "]\nCache:\n  - Host: " +
           testsupport::Env("VX_REDIS_ADDR") +
           "\nWeixin: {Appid: a, Secret: s}\nJwtAuth: {AccessSecret: startup-secret, AccessExpire: 60}\n";
  }

  fs::path dir_;
  std::string bin_;
  testsupport::Process erp_;
  int erp_port_ = 0;
};

TEST_F(StartUp, RefusalsEndWithTheMessageAndStatus1) {
  int port = testsupport::FreePort();
  std::string valid = Valid(port);
  std::string no_table = valid;
  // 9 is the length of "Table: t" with its newline.
  no_table.erase(no_table.find("Table: t\n"), 9);
  Write("app.conf", valid);
  Write("config.YAML", valid);
  Write("no-table.yaml", no_table);
  std::string wide_port = valid;
  // 6 is the length of "Port: ". For port 40123 the 11 characters "Port: 40123" are replaced. The
  // first match is the server's own port, on the second line.
  wide_port.replace(wide_port.find("Port: "), 6 + std::to_string(port).size(), "Port: 70000");
  Write("wide-port.yaml", wide_port);
  Write("wide-metrics-port.yaml", valid + "Prometheus: {Host: 127.0.0.1, Port: 65536}\n");
  struct Case {
    std::string args;
    std::string output;
  };
  // The contents of app.conf and config.YAML are valid, so only the extension is refused, and its
  // letter case counts. missing.conf has a bad extension too but reports the failed open, which
  // shows that the file is opened before its type is judged.
  for (const Case& c : {Case{"-f app.conf", "error: config file app.conf, unrecognized file type: app.conf\n"},
                        Case{"-f config.YAML", "error: config file config.YAML, unrecognized file type: config.YAML\n"},
                        Case{"-f missing.conf",
                             "error: config file missing.conf, open missing.conf: No such file or directory\n"},
                        Case{"-f no-table.yaml", "error: config file no-table.yaml, field Table is not set\n"},
                        // Not cut to 16 bits and served on another port.
                        Case{"-f wide-port.yaml",
                             "error: config file wide-port.yaml, value 70000 for field Port is out of range "
                             "[1:65535]\n"},
                        Case{"-f wide-metrics-port.yaml",
                             "error: config file wide-metrics-port.yaml, value 65536 for field Prometheus.Port is out "
                             "of range [1:65535]\n"},
                        // Without -f: etc/vorlix-api.yaml below the working directory.
                        Case{"", "error: config file etc/vorlix-api.yaml, open etc/vorlix-api.yaml: No such file or "
                                 "directory\n"}}) {
    // Starts at a value no case expects, so a status that was never filled in cannot pass.
    int status = -1;
    EXPECT_EQ(Run(c.args, &status), c.output) << c.args;
    EXPECT_EQ(status, 1) << c.args;
  }
}

TEST_F(StartUp, CommandLineStatuses) {
  int status = -1;
  std::string help = Run("-h", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(help.find("the config file (default \"etc/vorlix-api.yaml\")"), std::string::npos) << help;
  std::string bad = Run("-port 1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(bad.find("flag provided but not defined: -port"), std::string::npos) << bad;
  EXPECT_NE(bad.find("the config file"), std::string::npos) << bad;
}

TEST_F(StartUp, PrintsTheStartLineAndStopsOnTerm) {
  int port = testsupport::FreePort();
  Write("etc.yaml", Valid(port));  // no Host: 0.0.0.0
  std::string out = (dir_ / "stdout").string();
  // exec replaces the shell with the server under the same process id, so Stop acts on the server
  // itself and not on a shell around it. Standard error goes to its own file, away from the output
  // searched below.
  testsupport::Process p({"/bin/sh", "-c", "exec " + Quote(bin_) + " -f " + Quote((dir_ / "etc.yaml").string()) +
                                               " 2>" + Quote((dir_ / "stderr").string())},
                         out);
  std::string expected = "Starting server at 0.0.0.0:" + std::to_string(port) + "...\n";
  std::string text;
  // The file is read afresh on each try because the server is still writing it; text keeps the
  // last content for the assertion.
  testsupport::WaitUntil(
      [&] {
        std::ifstream f(out);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
        return text.find(expected) != std::string::npos;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(50));
  ASSERT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(p.Stop(), 0);
}

}  // namespace
