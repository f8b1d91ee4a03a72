// docker-get: one GET through the Docker client configured from the environment; prints the
// status, or the error text and exits 1. Lets tests run a request as another user.
//   docker-get /containers/json all=1

#include <iostream>
#include <string>

#include "platform/docker/client.h"

int main(int argc, char** argv) {
  using hullwatch::platform::docker::Client;
  if (argc < 2) {
    std::cerr << "usage: docker-get PATH [KEY=VALUE...]\n";
    return 2;
  }
  hullwatch::platform::docker::Query query;
  for (int i = 2; i < argc; ++i) {
    const std::string kv = argv[i];
    const auto eq = kv.find('=');
    query.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
  }
  auto client = Client::FromEnv();
  if (!client) {
    std::cout << client.error().Text() << std::endl;
    return 1;
  }
  auto r = (*client)->Get(argv[1], query, {});
  if (!r) {
    std::cout << r.error().Text() << std::endl;
    return 1;
  }
  std::cout << r->status << std::endl;
  return 0;
}
