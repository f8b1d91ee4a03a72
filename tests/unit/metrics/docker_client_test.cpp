/*
 * Runs the client built by NewNativeDockerClient against a FakeDaemon listening on a unix socket,
 * with the process environment set per test through Environment. The tests check the requests the
 * daemon records (method, versioned path, and a query built from ContainerListOptions), the bodies
 * and errors the client returns for lists and statistics, and the exact texts of creation failures
 * caused by DOCKER_HOST and TLS settings. A client from NewFailingDockerClient is checked to hand
 * back its stored error on every call.
 */
#include "metrics/docker_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "fake_daemon.h"

namespace hullwatch::metrics {
namespace {

using test_support::FakeDaemon;
using test_support::ReadFixtureBody;

// NewNativeDockerClient reads the process environment; each test sets what it needs and clears
// the rest (test cases run in processes of their own).
class Environment {
 public:
  // Saves each listed variable that is set, unsets all of them, then sets only the given ones, so
  // proxy or TLS settings from the outer shell cannot change how the client connects.
  explicit Environment(const std::map<std::string, std::string>& vars) {
    for (const char* name :
         {"DOCKER_HOST", "DOCKER_API_VERSION", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY",
          "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  // Unsets the DOCKER_ variables a test may have set, then puts back each value the constructor
  // saved.
  ~Environment() {
    for (const char* name :
         {"DOCKER_HOST", "DOCKER_API_VERSION", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"}) {
      ::unsetenv(name);
    }
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  // Values the listed variables held before the test; variables that were not set have no entry
  // here.
  std::map<std::string, std::string> saved_;
};

// On a creation error it records a non-fatal failure with the error text and returns null, so the
// caller's ASSERT_TRUE stops the test.
std::unique_ptr<DockerClient> NewClient() {
  auto client = NewNativeDockerClient();
  if (!client) {
    ADD_FAILURE() << client.error().Text();
    return nullptr;
  }
  return std::move(*client);
}

// Asks for stopped containers too; the request carries all=1.
const ContainerListOptions kAll{.All = true};

TEST(NativeDockerClient, ListsAndReadsStatisticsFromTheDaemon) {
  FakeDaemon daemon;
  Environment env({{"DOCKER_HOST", daemon.UnixHost()}});
  auto client = NewClient();
  ASSERT_TRUE(client);

  const ContainerListResult list = client->ContainerList(Context{}, kAll);
  ASSERT_FALSE(list.Err.has_value()) << list.Err->Text();
  ASSERT_EQ(list.Containers.size(), 9u);
  EXPECT_EQ(list.Containers.back().Names, std::vector<std::string>{"/created1"});

  // The id arrives with white space around it, as a careless caller might pass it.
  const std::string run1 = "7e80256cefad2452d6541a4d6e88792b762afcf583e0639f2e7ae13e315bb7e6";
  auto stats = client->ContainerStats(Context{}, " " + run1 + "\n", false);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  EXPECT_EQ(stats->Body, ReadFixtureBody("docker-stats-run1.json"));
  EXPECT_EQ(stats->OSType, "linux");
  // Close releases the body, leaving it empty.
  stats->Close();
  EXPECT_TRUE(stats->Body.empty());

  ASSERT_TRUE(client->ContainerStats(Context{}, run1, true).has_value());

  std::vector<std::string> lines;
  // The expected lines show one ping before the first request, the ID sent trimmed of its white
  // space, and the stream argument sent as stream=0 or stream=1.
  for (const auto& r : daemon.Requests()) lines.push_back(r.method + " " + r.path + "?" + r.query);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "HEAD /_ping?",
                       "GET /v1.41/containers/json?all=1",
                       "GET /v1.41/containers/" + run1 + "/stats?stream=0",
                       "GET /v1.41/containers/" + run1 + "/stats?stream=1",
                   }));
}

TEST(NativeDockerClient, ListQueryFollowsTheOptions) {
  FakeDaemon daemon;
  Environment env({{"DOCKER_HOST", daemon.UnixHost()}, {"DOCKER_API_VERSION", "1.41"}});
  auto client = NewClient();
  ASSERT_TRUE(client);
  struct Case {
    ContainerListOptions options;
    std::string query;
  };
  // Parameters come out sorted by key (all, before, limit, since, size) whatever the field order;
  // Latest alone becomes limit=1, and default options send no query at all.
  const Case cases[] = {
      {{}, ""},
      {{.All = true}, "all=1"},
      {{.All = true, .Size = true, .Since = "a", .Before = "b", .Limit = 3},
       "all=1&before=b&limit=3&since=a&size=1"},
      {{.Latest = true}, "limit=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    daemon.ClearRequests();
    (void)client->ContainerList(Context{}, c.options);
    ASSERT_EQ(daemon.Requests().size(), 1u);
    EXPECT_EQ(daemon.Requests()[0].query, c.query);
  }
}

TEST(NativeDockerClient, Failures) {
  FakeDaemon daemon;
  Environment env({{"DOCKER_HOST", daemon.UnixHost()}, {"DOCKER_API_VERSION", "1.41"}});
  auto client = NewClient();
  ASSERT_TRUE(client);

  // A container removed between the list and its statistics.
  auto gone = client->ContainerStats(Context{}, "deadbeef0000", false);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text(), "Error response from daemon: No such container: deadbeef0000");

  // An empty id never reaches the daemon.
  daemon.ClearRequests();
  for (const char* id : {"", " \t\n"}) {
    auto r = client->ContainerStats(Context{}, id, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "invalid container name or ID: value is empty");
  }
  EXPECT_TRUE(daemon.Requests().empty());

  // A list that does not decode keeps its error, and what was decoded.
  daemon.SetListBody(R"([{"Id":"a","State":"running"},{"Id":7}])");
  ContainerListResult list = client->ContainerList(Context{}, kAll);
  ASSERT_TRUE(list.Err.has_value());
  EXPECT_EQ(list.Err->Text(), "[1].Id: expected a string, got 7");
  EXPECT_EQ(list.Containers.size(), 2u);
  daemon.SetListBody("garbage");
  list = client->ContainerList(Context{}, kAll);
  ASSERT_TRUE(list.Err.has_value());
  EXPECT_EQ(list.Err->Text(),
            "malformed JSON: a bracket, brace, comma, colon or key is missing or out of place, "
            "or something follows the value");

  // A daemon error on the list.
  daemon.SetError(500, "oops");
  list = client->ContainerList(Context{}, kAll);
  ASSERT_TRUE(list.Err.has_value());
  EXPECT_EQ(list.Err->Text(), "Error response from daemon: oops");
  // Unlike a decode error, a daemon error leaves the list empty.
  EXPECT_TRUE(list.Containers.empty());
}

TEST(NativeDockerClient, DefaultHostIsTheStandardSocket) {
  struct stat st {};
  // Skips when a socket already exists there, so the test never talks to a running daemon;
  // otherwise the default host must fail to connect.
  if (::stat("/var/run/docker.sock", &st) == 0) {
    GTEST_SKIP() << "a daemon socket exists at /var/run/docker.sock; not touching it";
  }
  Environment env(std::map<std::string, std::string>{{"DOCKER_API_VERSION", "1.41"}});
  auto client = NewClient();
  ASSERT_TRUE(client);
  const ContainerListResult list = client->ContainerList(Context{}, kAll);
  ASSERT_TRUE(list.Err.has_value());
  EXPECT_EQ(list.Err->Text(),
            "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker "
            "daemon running?");
}

TEST(NewNativeDockerClient, CreationErrors) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  };
  // 121 characters, one slash and 120 x's, longer than a unix socket address can hold.
  const std::string long_path = "/" + std::string(120, 'x');
  // Each bad setting fails at creation: a host without a scheme, a named pipe on this platform,
  // and TLS with a certificate directory that does not exist.
  const Case cases[] = {
      {{{"DOCKER_HOST", "localhost"}}, "unable to parse docker host `localhost`"},
      {{{"DOCKER_HOST", "unix://" + long_path}},
       "unix socket path \"" + long_path + "\" is too long"},
      {{{"DOCKER_HOST", "npipe:////./pipe/docker_engine"}}, "protocol not available"},
      {{{"DOCKER_HOST", "tcp://127.0.0.1:2376"}, {"DOCKER_CERT_PATH", "/nonexistent"}},
       "could not load X509 key pair: open /nonexistent/cert.pem: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Environment env(c.env);
    auto client = NewNativeDockerClient();
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().Text(), c.error);
  }
}

// The failing client returns its stored creation error on every call, and an empty list rather
// than partial results.
TEST(NewFailingDockerClient, EveryRequestFailsWithTheCreationError) {
  auto client = NewFailingDockerClient(Error("unable to parse docker host `x`"));
  const ContainerListResult list = client->ContainerList(Context{}, kAll);
  ASSERT_TRUE(list.Err.has_value());
  EXPECT_EQ(list.Err->Text(), "unable to parse docker host `x`");
  EXPECT_TRUE(list.Containers.empty());
  auto stats = client->ContainerStats(Context{}, "abc", false);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().Text(), "unable to parse docker host `x`");
}

}  // namespace
}  // namespace hullwatch::metrics
