// Renders the landing page in headless Chromium: the page loads its icon, shows the heading and
// both links, and the screenshot carries the styled background. Set HW_SCREENSHOT_OUT to a path
// to keep the screenshot, HW_HULLWATCH to the program to check.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "server/head.h"
#include "server/health.h"
#include "server/landpage.h"
#include "support/listen_port.h"
#include "support/temp_dir.h"

namespace hullwatch::server {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/bin/chromium";

using testkit::TempDir;

using testkit::ReadFile;

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs headless Chromium on `url` with extra arguments; its standard output goes to `out`.
int Chromium(const fs::path& dir, const std::string& url, const std::string& args,
             const fs::path& out) {
  fs::path profile = dir / ("profile-" + std::to_string(std::rand()));
  fs::create_directories(profile);
  std::string cmd = std::string("timeout 120 ") + kChromium +
                    " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --user-data-dir=" +
                    ShellQuote(profile.string()) + " " + args + " " + ShellQuote(url) + " >" +
                    ShellQuote(out.string()) + " 2>" + ShellQuote((dir / "chromium.err").string());
  return std::system(cmd.c_str());
}

// Width and height from a PNG's IHDR chunk, or {0, 0}.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

// The colour of one pixel as "r,g,b" via ImageMagick, or "" when it is missing.
std::string PixelAt(const fs::path& png, int x, int y) {
  std::string cmd =
      "convert " + ShellQuote(png.string()) + " -crop 1x1+" + std::to_string(x) + "+" +
      std::to_string(y) +
      " -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:- 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Loads `url` twice (DOM, screenshot) and checks what a person would see.
void CheckPage(const fs::path& dir, const std::string& url, const std::string& metrics_path) {
  fs::path dom = dir / "dom.html";
  ASSERT_EQ(Chromium(dir, url, "--dump-dom", dom), 0) << ReadFile(dir / "chromium.err");
  std::string html = ReadFile(dom);
  EXPECT_NE(html.find("<title>hullwatch</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h1>hullwatch</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"" + metrics_path + "\">Metrics</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/healthz\">Health Check</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"/favicon.ico\""), std::string::npos);

  fs::path shot = dir / "page.png";
  ASSERT_EQ(Chromium(dir, url, "--window-size=1280,800 --screenshot=" + ShellQuote(shot.string()),
                     dir / "shot.out"),
            0)
      << ReadFile(dir / "chromium.err");
  std::string png = ReadFile(shot);
  EXPECT_EQ(PngSize(png), (std::pair<uint32_t, uint32_t>{1280, 800}));
  if (const char* keep = std::getenv("HW_SCREENSHOT_OUT"); keep != nullptr && *keep != '\0') {
    std::ofstream(keep, std::ios::binary) << png;
  }
  // The style sheet took effect: the corners show the blue gradient, not a white page.
  if (std::system("command -v convert >/dev/null 2>&1") == 0) {
    for (auto [x, y] : {std::pair{2, 2}, {1277, 797}}) {
      std::string rgb = PixelAt(shot, x, y);
      int r = -1, g = -1, b = -1;
      ASSERT_EQ(std::sscanf(rgb.c_str(), "%d,%d,%d", &r, &g, &b), 3) << rgb;
      EXPECT_GT(b, 180) << rgb;
      EXPECT_LT(r, 140) << rgb;
    }
  }
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
    ASSERT_FALSE(dir_.path().empty());
  }
  TempDir dir_;
};

// The page served by our own handlers over the HTTP library, with every request path recorded.
TEST_F(Browser, PageLoadsItsIconAndShowsHeadingAndLinks) {
  auto page = NewLandingPage("", "hullwatch",
                             {{"/metrics", "Metrics"}, {"/healthz", "Health Check"}}, "1.0.0");
  ASSERT_TRUE(page.has_value());
  std::mutex mu;
  std::vector<std::string> seen;
  auto recorded = [&](http::Handler h) {
    return [&, h](http::ResponseWriter& w, const http::Request& r) {
      {
        std::lock_guard lock(mu);
        seen.push_back(r.method + " " + r.path);
      }
      h(w, r);
    };
  };
  http::ServeMux mux;
  mux.Handle("/healthz", recorded([](http::ResponseWriter& w, const http::Request& r) {
               WriteHealthz(w, r, "hullwatch");
             }));
  mux.Handle("/", recorded(*page));
  mux.Handle("/favicon.ico", recorded(NewFavicon()));
  http::Server server("127.0.0.1:0", std::move(mux));
  std::thread serving([&] { (void)server.ListenAndServe(); });
  auto port = server.WaitListening();
  ASSERT_TRUE(port.has_value());

  CheckPage(dir_.path(), "http://127.0.0.1:" + std::to_string(*port) + "/", "/metrics");

  (void)server.Shutdown(std::chrono::steady_clock::now() + 2s);
  serving.join();
  std::lock_guard lock(mu);
  std::string all;
  for (const auto& s : seen) all += s + "\n";
  EXPECT_NE(all.find("GET /\n"), std::string::npos) << all;
  EXPECT_NE(all.find("GET /favicon.ico\n"), std::string::npos) << all;
}

// The program built with this tree, or the one HW_HULLWATCH names; "" when there is none.
std::string ProgramPath() {
  if (const char* env = std::getenv("HW_HULLWATCH"); env != nullptr && *env != '\0') return env;
#ifdef HW_HULLWATCH
  return HW_HULLWATCH;
#else
  return "";
#endif
}

// The real program, configured through a file in the test's own folder.
TEST_F(Browser, RealProgramServesTheStyledPage) {
  const std::string program = ProgramPath();
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "the hullwatch program is not built in this tree (or set HW_HULLWATCH)";
  }
  // Port 0: the kernel picks a free port at bind time; the test reads it from the process.
  fs::path config = dir_.path() / "hullwatch.yaml";
  std::ofstream(config) << "address: 127.0.0.1\nport: 0"
                        << "\nmetricsPath: /stats\nlog:\n  level: info\n  log_path: "
                        << (dir_.path() / "hullwatch.log").string() << "\n";
  fs::path out = dir_.path() / "program.out";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::string flag = "--config=" + config.string();
    execl(program.c_str(), program.c_str(), flag.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto port = testkit::WaitListeningPort(pid, 20s);
  const bool up = port.has_value();
  if (up) CheckPage(dir_.path(), "http://127.0.0.1:" + std::to_string(*port) + "/", "/stats");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(up) << ReadFile(out);
}

}  // namespace
}  // namespace hullwatch::server
