/*
 * Requests files from a running test server over loopback and compares status, headers and body
 * with what lies on disk. The first group covers content types, redirects, conditional and range
 * headers, path confinement and the in-memory copies of small files, all on the inherited server
 * fx_. The second group starts its own server with one I/O thread and streams files of several
 * megabytes and more. Tests add files under the directory given by asserts(), so the names they
 * write must stay distinct from those other tests read.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/http/fixture.h"

namespace {

using testsupport::HttpDo;

class StaticTest : public httptest::FixtureTest {
 protected:
  // Gives the whole file byte for byte, binary mode keeping line ends as they are. A file that
  // cannot be opened gives an empty string rather than an error.
  static std::string Read(const std::string& rel) {
    std::ifstream f(fx_->asserts() + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

// The last row has a double slash and a dot segment and is answered directly with the file, not
// with a redirect to the tidy path. The row ending in a slash gets the index page of that
// directory.
TEST_F(StaticTest, ServesFilesWithTypeAndModificationTime) {
  struct Case {
    std::string path, file, type;
  } cases[] = {
      {"/asserts/qrcode/1234.png", "qrcode/1234.png", "image/png"},
      {"/asserts/qrcode/noext", "qrcode/noext", "image/png"},  // from the first bytes
      {"/asserts/hello.txt", "hello.txt", "text/plain; charset=utf-8"},
      {"/asserts/site/", "site/index.html", "text/html; charset=utf-8"},
      {"/asserts//qrcode/./1234.png", "qrcode/1234.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = HttpDo("GET", fx_->Url(c.path));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Read(c.file));
    EXPECT_EQ(r.Header("content-type"), c.type);
    EXPECT_FALSE(r.Header("last-modified").empty());
    EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
  }
}

// The status alone does not tell a refused path from a served one, so the empty body is what
// counts here. A directory without an index page belongs to this group with or without its final
// slash, whereas one with an index page redirects, as the next test shows.
TEST_F(StaticTest, RefusedPathsAre200WithEmptyBody) {
  for (std::string path : {"/asserts/qrcode/9999.png", "/asserts/qrcode", "/asserts/qrcode/", "/asserts/empty",
                           "/asserts/nothing/here/at/all"}) {
    SCOPED_TRACE(path);
    auto r = HttpDo("GET", fx_->Url(path));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "") << "never a listing";
    EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
  }
}

// The locations are relative, so a client resolves them against the path it asked for: "site/"
// from /asserts/site leads to /asserts/site/, "./" from /asserts/site/index.html leads to the same
// place, and "../hello.txt" from /asserts/hello.txt/ drops the false final slash. A query string
// is carried over.
TEST_F(StaticTest, DirectoryAndIndexRedirects) {
  struct Case {
    std::string path;
    std::string location;
  } cases[] = {
      {"/asserts/site", "site/"},
      {"/asserts/site/index.html", "./"},
      {"/asserts/site?x=1", "site/?x=1"},
      {"/asserts/hello.txt/", "../hello.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = HttpDo("GET", fx_->Url(c.path));
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("location"), c.location);
  }
}

// A plain request first fetches the tag and date, since both depend on the file as written for
// this run. The table fixes the precedence: a failed If-Match gives 412 even with a Range, a
// matching If-Match makes an old If-Unmodified-Since irrelevant, and an If-None-Match that does
// not match gives 200 although the If-Modified-Since beside it would have given 304.
TEST_F(StaticTest, ConditionalAndRangeRequests) {
  auto full = HttpDo("GET", fx_->Url("/asserts/hello.txt"));
  ASSERT_EQ(full.status, 200);
  const std::string lm = full.Header("last-modified");
  const std::string etag = full.Header("etag");
  ASSERT_FALSE(lm.empty());
  // The size test comes first, so front() and back() are not reached on an empty string. A tag
  // starting with a quote is a strong one, which is why the rows can make its weak form by putting
  // W/ in front.
  ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
  // These two dates must lie on either side of the file's modification time, or the date rows
  // below lose their meaning.
  const std::string older = "Mon, 02 Jan 2006 15:04:05 GMT";
  const std::string later = "Fri, 01 Jan 2100 00:00:00 GMT";
  const std::string all = "0123456789";
  const std::string unsatisfiable = "invalid range: failed to overlap\n";
  const std::string invalid = "invalid range\n";

  // Offsets are inclusive and the file has 10 bytes: "-3" starts at 10 - 3 = 7 and ends at 9,
  // "8-100" is cut to 8-9, and "-20" is widened no further than 0. In "10-20, 2-3" the first range
  // starts past the end and is dropped, leaving a single range and so a 206. The twenty-digit
  // number exceeds 64 bits: as an end it is cut to 9, as a start it is unsatisfiable. An empty
  // content_range means no such header is expected.
  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string body, content_range;
  } cases[] = {
      // Ranges of the 10-byte file.
      {{"Range: bytes=2-5"}, 206, "2345", "bytes 2-5/10"},
      {{"Range: bytes=7-"}, 206, "789", "bytes 7-9/10"},
      {{"Range: bytes=-3"}, 206, "789", "bytes 7-9/10"},
      {{"Range: bytes=8-100"}, 206, "89", "bytes 8-9/10"},
      {{"Range: bytes=-20"}, 206, all, "bytes 0-9/10"},
      {{"Range: bytes=0-0"}, 206, "0", "bytes 0-0/10"},
      {{"Range: bytes=0-99999999999999999999"}, 206, all, "bytes 0-9/10"},
      {{"Range: BYTES=1-2"}, 206, "12", "bytes 1-2/10"},  // the unit is case-insensitive
      {{"Range: bytes=10-20, 2-3"}, 206, "23", "bytes 2-3/10"},
      {{"Range: bytes=1-2,5-6"}, 200, all, ""},  // several ranges: the whole file
      {{"Range: bytes=10-"}, 416, unsatisfiable, "bytes */10"},
      {{"Range: bytes=-0"}, 416, unsatisfiable, "bytes */10"},
      {{"Range: bytes=10-,-0"}, 416, unsatisfiable, "bytes */10"},
      {{"Range: bytes=99999999999999999999-"}, 416, unsatisfiable, "bytes */10"},
      {{"Range: bytes=5-2"}, 416, invalid, "bytes */10"},
      {{"Range: bytes="}, 416, invalid, "bytes */10"},
      {{"Range: bytes=a-b"}, 416, invalid, "bytes */10"},
      {{"Range: items=1-2"}, 200, all, ""},  // a unit not understood is ignored
      // If-Match (strong comparison), else If-Unmodified-Since.
      {{"If-Match: " + etag}, 200, all, ""},
      {{"If-Match: *"}, 200, all, ""},
      {{"If-Match: \"nope\", " + etag}, 200, all, ""},
      {{"If-Match: \"nope\""}, 412, "", ""},
      {{"If-Match: W/" + etag}, 412, "", ""},
      {{"If-Match: \"nope\"", "Range: bytes=2-5"}, 412, "", ""},
      {{"If-Unmodified-Since: " + older}, 412, "", ""},
      {{"If-Unmodified-Since: " + lm}, 200, all, ""},
      {{"If-Match: " + etag, "If-Unmodified-Since: " + older}, 200, all, ""},
      // If-None-Match (weak comparison), else If-Modified-Since.
      {{"If-None-Match: " + etag}, 304, "", ""},
      {{"If-None-Match: W/" + etag}, 304, "", ""},
      {{"If-None-Match: \"nope\", " + etag}, 304, "", ""},
      {{"If-None-Match: *"}, 304, "", ""},
      {{"If-None-Match: " + etag, "Range: bytes=2-5"}, 304, "", ""},
      {{"If-None-Match: \"nope\""}, 200, all, ""},
      {{"If-None-Match: \"nope\"", "If-Modified-Since: " + lm}, 200, all, ""},
      {{"If-Modified-Since: " + lm}, 304, "", ""},
      {{"If-Modified-Since: " + later}, 304, "", ""},
      {{"If-Modified-Since: " + older}, 200, all, ""},
      {{"If-Modified-Since: not a date"}, 200, all, ""},
      // If-Range: a strong tag or the exact date keeps the range.
      {{"If-Range: " + etag, "Range: bytes=2-5"}, 206, "2345", "bytes 2-5/10"},
      {{"If-Range: " + lm, "Range: bytes=2-5"}, 206, "2345", "bytes 2-5/10"},
      {{"If-Range: W/" + etag, "Range: bytes=2-5"}, 200, all, ""},
      {{"If-Range: \"nope\"", "Range: bytes=2-5"}, 200, all, ""},
      {{"If-Range: " + older, "Range: bytes=2-5"}, 200, all, ""},
      {{"If-Range: " + later, "Range: bytes=2-5"}, 200, all, ""},
      {{"If-Range: " + etag, "Range: bytes=-0"}, 416, unsatisfiable, "bytes */10"},
      {{"If-Range: " + etag}, 200, all, ""},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& h : c.headers) {
      trace += h + "; ";
    }
    // Rows have no name, so the joined headers identify the one that failed.
    SCOPED_TRACE(trace);
    auto r = HttpDo("GET", fx_->Url("/asserts/hello.txt"), "", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("content-range"), c.content_range);
    // The validators must be the same on full, partial and not-modified replies, or a client could
    // not combine or revalidate what it holds. The 412 and 416 rows are left unchecked.
    if (c.status == 200 || c.status == 206 || c.status == 304) {
      EXPECT_EQ(r.Header("etag"), etag);
      EXPECT_EQ(r.Header("last-modified"), lm);
    }
    if (c.status == 304) {
      EXPECT_EQ(r.Header("content-type"), "");
    }
  }
}

TEST_F(StaticTest, NothingAboveTheDirectoryIsReached) {
  for (std::string path :
       {"/asserts/../secret.txt", "/asserts/%2e%2e/secret.txt", "/asserts/qrcode/..%2f..%2fsecret.txt",
        "/asserts/qrcode/../../secret.txt", "/asserts/a/../../secret.txt", "/asserts/..%2fsecret.txt"}) {
    SCOPED_TRACE(path);
    // The request is written by hand so that the dot segments and percent escapes go out exactly
    // as listed, with no client tidying the path first.
    std::string reply = httptest::RawExchange(fx_->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Any status will do, but there must be one: an empty reply would otherwise pass the search
    // below.
    EXPECT_NE(httptest::RawStatus(reply), 0);
    EXPECT_EQ(reply.find("outside"), std::string::npos) << reply;
  }
}

// Small files are served from memory once unchanged for a second: a file
// changed, replaced or removed after that is seen on the next request, even
// when its size and modification time stay the same.
TEST_F(StaticTest, AKeptFileChangedOnDiskIsServedAsItIsNow) {
  namespace fs = std::filesystem;
  // Both texts have ten bytes, so the size never gives the change away.
  const std::string before = "AAAAAAAAAA";
  const std::string after = "BBBBBBBBBB";
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  // Each row changes the file at the path it is given, and body is what the very next request must
  // return. The lambdas capture write and after by reference, which is fine as the table lives no
  // longer than they do.
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> change;
    std::string body;
  } cases[] = {
      {"rewritten in place", [&](const std::string& p) { write(p, after); }, after},
      {"rewritten, size and modification time kept",
       [&](const std::string& p) {
         // Taken before the write and put back after it, so that size and modification time both
         // match the old file and only the contents differ.
         const auto mtime = fs::last_write_time(p);
         write(p, after);
         fs::last_write_time(p, mtime);
       },
       after},
      {"replaced by a file of the same size and time", [&](const std::string& p) { fs::rename(p + ".new", p); },
       after},
      {"removed", [](const std::string& p) { fs::remove(p); }, ""},
  };
  // One fixed time, an hour back, is given to the file and to its .new twin alike, so that
  // renaming one over the other changes neither size nor time.
  const auto mtime = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The files of all the rows are made before the wait, so a single sleep ages them all. Each row
  // gets its own file, since a change in one must not disturb the next.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = fx_->asserts() + "/kept-" + std::to_string(i) + ".txt";
    write(path, before);
    write(path + ".new", after);
    fs::last_write_time(path, mtime);
    fs::last_write_time(path + ".new", mtime);
  }
  // Until then a file is read afresh each time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string name = "kept-" + std::to_string(i) + ".txt";
    // Asked twice, so that the second request can be answered from the copy kept by the first.
    // Without that the change below would not put a kept copy to the test.
    for (int round = 0; round < 2; ++round) {
      auto r = HttpDo("GET", fx_->Url("/asserts/" + name));
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.body, before);
    }
    // No wait follows the change: the next request already has to show it. For the removed file
    // this means the 200 with an empty body that any missing path gets.
    cases[i].change(fx_->asserts() + "/" + name);
    auto r = HttpDo("GET", fx_->Url("/asserts/" + name));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, cases[i].body);
  }
}

// Files larger than the piece the server reads them in, on a server with
// one I/O thread, so that every connection shares the thread of a transfer.
class StaticStreamTest : public testing::Test {
 protected:
  // Runs once for the suite, before its first test. The server is made before the files because
  // its asserts() names the directory they go to.
  static void SetUpTestSuite() {
    auto conf = httptest::Fixture::DefaultConf();
    conf.IoThreads = 1;
    fx_ = new httptest::Fixture(conf);
    // Not a multiple of the piece size, and each byte telling its offset.
    pattern_ = new std::string(3 * 1024 * 1024 + 12345, '\0');
    // Blocks of 65536 bytes that lie k blocks apart differ by 176 * k modulo 251 at each offset.
    // As 251 is prime and the file has 49 blocks, no two are alike, so a block sent twice or out
    // of order shows up in the comparison.
    for (size_t i = 0; i < pattern_->size(); ++i) {
      (*pattern_)[i] = static_cast<char>((i * 7 + i / 65536) % 251);
    }
    std::ofstream(fx_->asserts() + "/big.bin", std::ios::binary) << *pattern_;
    // Sparse: its size costs no disk.
    std::ofstream(fx_->asserts() + "/huge.bin").close();
    // resize_file needs the file to exist, hence the empty one made just before. The added bytes
    // read as zeros, which the slow client test relies on.
    std::filesystem::resize_file(fx_->asserts() + "/huge.bin", kHugeBytes);
  }
  static void TearDownTestSuite() {
    delete fx_;
    delete pattern_;
  }

  // 268435456 bytes. A quarter of it, 64 MiB, is the bound on memory growth in the slow client
  // test.
  static constexpr std::int64_t kHugeBytes = std::int64_t{256} << 20;
  // Owned by the suite and shared by its tests, from SetUpTestSuite until TearDownTestSuite
  // deletes them.
  static inline httptest::Fixture* fx_ = nullptr;
  static inline std::string* pattern_ = nullptr;
};

// Resident memory of this process (the server runs in it), in bytes.
std::int64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) {
      // The text after the six characters of the label is padding, a number and a unit of kB.
      // stoll skips the padding and stops at the unit, and the factor turns kilobytes into bytes.
      return std::stoll(line.substr(6)) * 1024;
    }
  }
  // Reached when the line is missing. The caller asserts a positive value, so it stops there
  // instead of measuring growth from a false start.
  return -1;
}

// Lengths come from inclusive ends: 65530-200000 is 200000 - 65530 + 1 = 134471 bytes, starting 6
// bytes before a piece boundary and ending in the fourth piece.
TEST_F(StaticStreamTest, LargeFilesAndTheirRangesArriveWhole) {
  const std::string& data = *pattern_;
  const std::string size = std::to_string(data.size());
  struct Case {
    std::string range;
    int status;
    size_t start, length;
  } cases[] = {
      {"", 200, 0, data.size()},
      {"bytes=65530-200000", 206, 65530, 200000 - 65530 + 1},  // across piece boundaries
      {"bytes=-70000", 206, data.size() - 70000, 70000},
      {"bytes=1000000-", 206, 1000000, data.size() - 1000000},
      {"bytes=65536-131071", 206, 65536, 65536},  // exactly one piece
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::string> headers;
    if (!c.range.empty()) {
      headers.push_back("Range: " + c.range);
    }
    auto r = HttpDo("GET", fx_->Url("/asserts/big.bin"), "", headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.length));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of binary.
    EXPECT_TRUE(r.body == data.substr(c.start, c.length)) << "body of " << r.body.size() << " bytes differs";
    if (c.status == 206) {
      EXPECT_EQ(r.Header("content-range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.start + c.length - 1) + "/" + size);
    }
  }
  // Several in turn on one kept connection: each reply ends where it says.
  std::string req = "GET /asserts/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=100000-299999\r\n\r\n";
  // All three requests are handed over in one string, so the replies come back to back. The last
  // one asks for the connection to be closed, which marks the end of the exchange.
  std::string reply = httptest::RawExchange(fx_->port(), req + req + "GET /asserts/hello.txt HTTP/1.1\r\nHost: x\r\n"
                                                                    "Connection: close\r\n\r\n");
  std::string expect_body = data.substr(100000, 200000);
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    // Each turn finds the end of the head, checks the 200000 bytes after its four-byte blank line
    // and moves to where the next status line must begin. A reply one byte too long or short would
    // make the following status unreadable.
    size_t head_end = reply.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_EQ(httptest::RawStatus(reply.substr(at)), 206);
    EXPECT_TRUE(reply.compare(head_end + 4, expect_body.size(), expect_body) == 0) << "reply " << i;
    at = head_end + 4 + expect_body.size();
  }
  // substr throws when the start is past the end, so the clamp turns a cut reply into a failed
  // check.
  EXPECT_EQ(httptest::RawStatus(reply.substr(std::min(at, reply.size()))), 200);
  EXPECT_TRUE(reply.ends_with("\r\n\r\n0123456789"));
}

// The server lives in this process, so its buffers show in the resident size taken before and
// during the transfer. A raw socket is used because the test has to decide when reading stops and
// resumes.
TEST_F(StaticStreamTest, AFileStreamingToASlowClientNeitherStallsItsThreadNorIsHeldInMemory) {
  const std::int64_t before = ResidentBytes();
  ASSERT_GT(before, 0);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(fx_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const std::string req = "GET /asserts/huge.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Only the start is read; then the client stops, and the reply backs up.
  std::string got;
  char buf[65536];
  // Reads until the head is complete, which usually brings some of the body along; got keeps both
  // for the count further down.
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  // The client stays silent for a while on purpose: the reply backs up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Meanwhile the same (only) I/O thread answers other connections at once.
  for (int i = 0; i < 20; ++i) {
    // With a single I/O thread, a transfer blocked on the full socket would hold these requests
    // past their two seconds.
    auto pre = HttpDo("OPTIONS", fx_->Url("/any/path"), "", {}, std::chrono::seconds(2));
    EXPECT_EQ(pre.status, 204);
    auto small = HttpDo("GET", fx_->Url("/asserts/hello.txt"), "", {}, std::chrono::seconds(2));
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "0123456789");
  }
  const std::int64_t during = ResidentBytes();
  // Holding the whole file would add about 256 MiB, well over the 64 MiB allowed here.
  EXPECT_LT(during - before, kHugeBytes / 4) << "resident memory grew by " << (during - before) << " bytes";

  // The rest then arrives whole.
  EXPECT_EQ(httptest::RawStatus(got), 200);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(kHugeBytes) + "\r\n"), std::string::npos) << got.substr(0, 300);
  std::int64_t body = static_cast<std::int64_t>(got.size() - (got.find("\r\n\r\n") + 4));
  // When got ends right after the head, the search starts at its end and finds nothing, so zeros
  // starts out true.
  bool zeros = got.find_first_not_of('\0', got.find("\r\n\r\n") + 4) == std::string::npos;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // Ten seconds without data ends the loop, and the byte count below then fails, so a stalled
    // transfer cannot hang the test.
    if (poll(&p, 1, 10000) <= 0) {
      break;
    }
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      break;
    }
    body += n;
    zeros = zeros && std::string_view(buf, static_cast<size_t>(n)).find_first_not_of('\0') == std::string_view::npos;
  }
  close(fd);
  EXPECT_EQ(body, kHugeBytes);
  EXPECT_TRUE(zeros);
}

}  // namespace
