/*
 * TlsTest uses the openssl command in a temp folder to make two short-lived CAs and certificates
 * signed by them. It then lays out one DOCKER_CERT_PATH folder per scenario. A fake daemon listens
 * on TLS only and trusts client certificates from ca1 alone. Clients are built from a map standing
 * in for the environment. One test runs requests and checks that the daemon certificate is
 * verified. The other checks errors raised while the client is built from a bad folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "fake_daemon.h"
#include "platform/docker/client.h"
#include "support/temp_dir.h"

namespace hullwatch::platform::docker {
namespace {

namespace fs = std::filesystem;
using test_support::FakeDaemon;
using test_support::FakeDaemonOptions;

// Throwaway CAs and certificates, made with the openssl command in a temp folder.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("srv.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    Write("cli.ext", "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n");
    // Two independent self-signed CAs let one bundle trust the wrong issuer while holding a valid
    // client certificate.
    for (const char* ca : {"ca1", "ca2"}) {
      Sh(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                     "-days 2 -subj /CN=") +
         ca + " -keyout " + ca + ".key -out " + ca + ".pem");
    }
    // Issue writes name.key and name.pem, so each Bundle call below must come after the
    // certificate it copies has been issued.
    Issue("ca1", "srv", "127.0.0.1", "srv.ext");
    Issue("ca1", "cli", "client", "cli.ext");
    Issue("ca2", "cli2", "client", "cli.ext");
    // A folder lacking ca.pem makes the client fall back to the system store, which does not hold
    // ca1.
    Bundle("good", "cli", "ca1");
    Bundle("wrongca", "cli", "ca2");
    Bundle("noca", "cli", "");
    Bundle("foreign", "cli2", "ca1");  // a client certificate the daemon does not trust
  }

  // The command runs inside dir_ with all of its output discarded, and any nonzero exit status
  // fails the test.
  void Sh(const std::string& command) {
    ASSERT_EQ(std::system(("cd " + dir_ + " && " + command + " >/dev/null 2>&1").c_str()), 0)
        << command;
  }
  // The stream is a temporary, so the text is flushed and the file closed at the end of the
  // statement.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  void Issue(const std::string& ca, const std::string& name, const std::string& cn,
             const std::string& ext) {
    Sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + cn +
       " -keyout " + name + ".key -out " + name + ".csr");
    // -CAcreateserial writes a serial file next to the CA on first use, and the .ext file adds the
    // SAN or client-auth usage.
    Sh("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
       ".key -CAcreateserial -days 2 -extfile " + ext + " -out " + name + ".pem");
  }
  // A DOCKER_CERT_PATH folder.
  void Bundle(const std::string& folder, const std::string& cert, const std::string& ca) {
    // The file names cert.pem, key.pem and ca.pem are the ones the client looks for under
    // DOCKER_CERT_PATH.
    fs::create_directories(dir_ + "/" + folder);
    fs::copy_file(dir_ + "/" + cert + ".pem", dir_ + "/" + folder + "/cert.pem");
    fs::copy_file(dir_ + "/" + cert + ".key", dir_ + "/" + folder + "/key.pem");
    if (!ca.empty()) fs::copy_file(dir_ + "/" + ca + ".pem", dir_ + "/" + folder + "/ca.pem");
  }

  // With unix listening off, the daemon is reachable only over TLS on its TCP port. It demands a
  // client certificate issued by ca1.
  std::unique_ptr<FakeDaemon> TlsDaemon() {
    FakeDaemonOptions options;
    options.listen_unix = false;
    options.tls_cert_file = dir_ + "/srv.pem";
    options.tls_key_file = dir_ + "/srv.key";
    options.tls_client_ca_file = dir_ + "/ca1.pem";
    return std::make_unique<FakeDaemon>(options);
  }

  // The lambda captures the map by value, so the lookup stays valid for as long as FromEnv keeps
  // it.
  static tl::expected<std::unique_ptr<Client>, Error> ClientFor(
      std::map<std::string, std::string> env) {
    return Client::FromEnv([env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }

  // tmp_ is declared before dir_ so that it is constructed first, because dir_ is initialised from
  // its path.
  testkit::TempDir tmp_{"hw-tls"};
  std::string dir_ = tmp_.path().string();
};

// Verification happens even when DOCKER_TLS_VERIFY is unset, so "wrong CA, verify unset" still
// fails. An empty request log on failure shows the handshake stopped before any HTTP request
// reached the daemon.
TEST_F(TlsTest, DaemonCertificateIsAlwaysVerified) {
  auto daemon = TlsDaemon();
  const std::string https = "https://127.0.0.1:" + std::to_string(daemon->Port());
  // The path carries /v1.41 because every case sets DOCKER_API_VERSION to 1.41.
  const std::string failed = "error during connect: Get \"" + https + "/v1.41/containers/json\": ";
  struct Case {
    const char* name;
    std::string folder;
    std::string host;
    const char* tls_verify;    // nullptr: unset
    std::string error_prefix;  // "" for success
    const char* error_part;
  };
  const Case cases[] = {
      {"right CA", "good", daemon->TcpHost(), "1", "", ""},
      {"right CA, verify unset", "good", daemon->TcpHost(), nullptr, "", ""},
      {"wrong CA", "wrongca", daemon->TcpHost(), "1", failed, "certificate"},
      {"wrong CA, verify unset", "wrongca", daemon->TcpHost(), nullptr, failed, "certificate"},
      {"no ca.pem: the system's store", "noca", daemon->TcpHost(), nullptr, failed, "certificate"},
      {"name not in the certificate", "good", "tcp://localhost:" + std::to_string(daemon->Port()),
       "1", "error during connect: Get \"https://localhost:", "localhost"},
      {"client certificate refused", "foreign", daemon->TcpHost(), "1", failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = {{"DOCKER_HOST", c.host},
                                              {"DOCKER_CERT_PATH", dir_ + "/" + c.folder},
                                              {"DOCKER_API_VERSION", "1.41"}};
    if (c.tls_verify != nullptr) env["DOCKER_TLS_VERIFY"] = c.tls_verify;
    auto client = ClientFor(env);
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    // One daemon serves all cases, so its request log is cleared before each one to count only
    // this request.
    daemon->ClearRequests();
    auto r = (*client)->Get("/containers/json", {}, {});
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      ASSERT_EQ(daemon->Requests().size(), 1u);
      EXPECT_TRUE(daemon->Requests()[0].tls);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text().substr(0, c.error_prefix.size()), c.error_prefix)
          << r.error().Text();
      // An empty error_part is found at position 0, so for the refused client certificate only the
      // prefix is checked.
      EXPECT_NE(r.error().Text().find(c.error_part), std::string::npos) << r.error().Text();
      EXPECT_TRUE(daemon->Requests().empty());
    }
  }
}

// These failures come from FromEnv itself, not from a request. Nothing needs to listen on port
// 2376, and each text names the part that could not be loaded.
TEST_F(TlsTest, CreationErrors) {
  fs::create_directories(dir_ + "/garbage");
  Write("garbage/cert.pem", "not a certificate\n");
  fs::copy_file(dir_ + "/cli.key", dir_ + "/garbage/key.pem");
  fs::create_directories(dir_ + "/nokey");
  fs::copy_file(dir_ + "/cli.pem", dir_ + "/nokey/cert.pem");
  // The key file exists but is empty, which gives the "no PEM data in key input" text rather than
  // an open error.
  Write("nokey/key.pem", "");
  fs::create_directories(dir_ + "/mismatch");
  fs::copy_file(dir_ + "/cli.pem", dir_ + "/mismatch/cert.pem");
  // Both files hold valid PEM but belong to different key pairs: the client certificate with the
  // server key.
  fs::copy_file(dir_ + "/srv.key", dir_ + "/mismatch/key.pem");
  fs::create_directories(dir_ + "/badca");
  fs::copy_file(dir_ + "/cli.pem", dir_ + "/badca/cert.pem");
  fs::copy_file(dir_ + "/cli.key", dir_ + "/badca/key.pem");
  // The certificate and key are good, so only the unreadable CA bundle can cause this case's
  // error.
  Write("badca/ca.pem", "junk");
  struct Case {
    std::string folder, error;
  };
  const Case cases[] = {
      {"missing", "could not load X509 key pair: open " + dir_ +
                      "/missing/cert.pem: no such file or directory"},
      {"garbage",
       "could not load X509 key pair: tls: failed to find any PEM data in certificate "
       "input"},
      {"nokey", "could not load X509 key pair: tls: failed to find any PEM data in key input"},
      {"mismatch", "could not load X509 key pair: tls: private key does not match public key"},
      {"badca", "failed to append certificates from PEM file: \"" + dir_ + "/badca/ca.pem\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto client = ClientFor({{"DOCKER_HOST", "tcp://127.0.0.1:2376"},
                             {"DOCKER_CERT_PATH", dir_ + "/" + c.folder},
                             {"DOCKER_TLS_VERIFY", "1"}});
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace hullwatch::platform::docker
