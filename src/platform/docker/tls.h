#pragma once
// The client's TLS material from a DOCKER_CERT_PATH folder, read and checked once. Thread-safe
// (immutable after loading).

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/text/error.h"

namespace hullwatch::platform::docker {

struct TlsMaterial {
  std::string cert_pem;               // cert.pem
  std::string key_pem;                // key.pem
  std::optional<std::string> ca_pem;  // ca.pem; absent: the system's trust store
};

// Loads cert.pem and key.pem (which must match: "could not load X509 key pair: <cause>") and
// ca.pem when it exists ("could not read CA certificate %q: <cause>").
tl::expected<TlsMaterial, text::Error> LoadTls(std::string_view cert_path);

}  // namespace hullwatch::platform::docker
