#pragma once
// A fake Docker daemon for tests, benchmarks and demos: answers /_ping, /vX.Y/containers/json and
// /vX.Y/containers/{id}/stats over a unix socket in a temp folder and a loopback TCP port, from
// the recorded fixtures or a programmatic list of containers, with scriptable faults and a log of
// the requests it received. All member functions are thread-safe; settings apply to requests that
// arrive after the change.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hullwatch::test_support {

// One container the fake daemon knows: its list entry and the answer to its statistics request.
struct FakeContainer {
  std::string id;          // full 64-hex id
  std::string name;        // as listed, normally with a leading "/"
  std::string image;       // "localbusybox"
  std::string state;       // "running", "paused", "created", "exited", ...
  std::string stats_body;  // the body of its statistics answer (may be empty)
  int stats_status = 200;
  std::string list_entry;  // its object in the list answer, verbatim; generated when empty
};

// An answer the fake daemon sends.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

// One request as the fake daemon saw it.
struct FakeRequest {
  std::string method;  // "GET", "HEAD"
  std::string path;    // without the query, e.g. "/v1.48/containers/json"
  std::string query;   // e.g. "all=1"
  std::vector<std::pair<std::string, std::string>> headers;
  bool tls = false;
  bool unix_socket = false;
  std::chrono::steady_clock::time_point received;  // when its head was complete
  std::chrono::steady_clock::time_point answered;  // when its answer was written (or epoch)

  std::string Header(const std::string& name) const;  // case-insensitive; "" when absent
};

struct FakeDaemonOptions {
  // Folder for the socket ("docker.sock"); empty makes a fresh temp folder, removed at the end.
  std::string dir;
  bool listen_unix = true;
  bool listen_tcp = true;
  // TCP port to bind on 127.0.0.1; 0 picks a free one.
  uint16_t tcp_port = 0;
  // With a certificate and key (PEM files) the TCP listener speaks TLS.
  std::string tls_cert_file, tls_key_file;
  // With a CA file the TLS listener requires a client certificate signed by it.
  std::string tls_client_ca_file;
  // Serve the recorded fixtures (false: start with no containers).
  bool fixtures = true;
};

class FakeDaemon {
 public:
  // Binds and starts serving. Throws std::runtime_error when it cannot listen.
  explicit FakeDaemon(FakeDaemonOptions options = {});
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Addresses: "/tmp/.../docker.sock", "unix:///tmp/.../docker.sock", port, "tcp://127.0.0.1:N".
  std::string SocketPath() const;
  std::string UnixHost() const;
  uint16_t Port() const;
  std::string TcpHost() const;
  std::string Dir() const;

  // Down then up: Down() closes the listeners (the socket file goes away) and every open
  // connection; Up() listens again on the same socket path and port.
  void Down();
  void Up();
  bool IsUp() const;

  // Containers served by the list and statistics requests.
  void SetContainers(std::vector<FakeContainer> containers);
  // The recorded docker answers: the list of /work/shared/fixtures/daemon and their statistics.
  static std::vector<FakeContainer> FixtureContainers();
  // `n` running containers named "/c<i>", each answering with one recorded statistics body.
  static std::vector<FakeContainer> MakeContainers(int n);
  // Overrides the list answer's body (e.g. garbage or ""), status 200; nullopt restores it.
  void SetListBody(std::optional<std::string> body);

  // The "Api-Version" header of every answer: nullopt leaves it out; "" sends it empty.
  void SetApiVersion(std::optional<std::string> version);
  // Status of the HEAD and GET pings (200 by default).
  void SetPingStatus(int head_status, int get_status);
  // Answers with chunked bodies (true), Content-Length (false), or like dockerd (nullopt:
  // bodies over 2 KB chunked). Default nullopt.
  void SetChunked(std::optional<bool> chunked);
  // Every API request (not pings) waits this long before answering.
  void SetDelay(std::chrono::milliseconds delay);
  // Every request is read and then never answered (until Down() or destruction).
  void SetHung(bool hung);
  // Full control: when the hook returns a reply, it is sent instead of the normal answer.
  void SetHook(std::function<std::optional<FakeReply>(const FakeRequest&)> hook);
  // Answers `status` with {"message": message} to every API request (not pings); 0 turns it off.
  void SetError(int status, std::string message);

  // The request log, oldest first.
  std::vector<FakeRequest> Requests() const;
  void ClearRequests();
  // Requests whose answer is pending right now.
  int InFlight() const;
  // Client connections open right now (a cancelled request's connection goes away).
  int OpenConnections() const;
  // Connections accepted since the start (connection reuse keeps this low).
  int AcceptedConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The fixture folder.
std::string FixtureDir();
// The body of a recorded answer file: a .json file as it stands, a .http file after its head,
// with chunked framing removed.
std::string ReadFixtureBody(const std::string& name);

}  // namespace hullwatch::test_support
