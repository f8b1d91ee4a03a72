/*
 * Loads the client certificate, key and optional CA bundle from one folder and keeps their PEM
 * text once OpenSSL has parsed it. ReadFile and FileIn supply file contents, and MemBio wraps them
 * for the parsing checks in CheckKeyPair and HasCertificate. LoadTls runs the steps in order:
 * cert.pem, key.pem, the pair check, then ca.pem if present. Each failure is returned as an Error
 * that keeps its cause, and OpenSSL's per-thread error queue is emptied before returning.
 */
#include "platform/docker/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/text/errno_text.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::docker {
namespace {

tl::expected<std::string, Error> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The message carries the operation, the path and the errno left by the failed open.
    return tl::unexpected(Error(text::PathErrorText("open", path, errno)));
  }
  std::ostringstream out;
  // The whole file is read, binary bytes included, with no size limit.
  out << in.rdbuf();
  return out.str();
}

// These deleters let unique_ptr free each OpenSSL object on every return path.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::string FileIn(const std::string& dir, const char* name) {
  // Examples: "certs" and "certs/" both give "certs/cert.pem"; an empty dir gives "cert.pem",
  // relative to the working directory.
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::unique_ptr<BIO, BioFree> MemBio(const std::string& pem) {
  // The BIO reads pem's buffer in place, so the string must outlive it.
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

std::optional<Error> CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  auto cert_bio = MemBio(cert_pem);
  std::unique_ptr<X509, X509Free> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  // Only the first PEM certificate is read, and it is the one checked against the key.
  if (!cert) return Error("tls: failed to find any PEM data in certificate input");
  auto key_bio = MemBio(key_pem);
  // An empty passphrase callback result makes an encrypted key fail instead of prompting.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(
      key_bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!key) return Error("tls: failed to find any PEM data in key input");
  // A return of 1 means the certificate's public key belongs to this private key.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Error("tls: private key does not match public key");
  }
  return std::nullopt;
}

bool HasCertificate(const std::string& pem) {
  auto bio = MemBio(pem);
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // True when the first PEM block parses; later blocks are not examined.
  return cert != nullptr;
}

}  // namespace

tl::expected<TlsMaterial, Error> LoadTls(std::string_view cert_path) {
  const std::string dir(cert_path);
  TlsMaterial m;
  auto cert = ReadFile(FileIn(dir, "cert.pem"));
  // The cause is passed as the second argument so the wrapped error keeps it.
  if (!cert)
    return tl::unexpected(
        Error("could not load X509 key pair: " + cert.error().Text(), cert.error()));
  auto key = ReadFile(FileIn(dir, "key.pem"));
  if (!key)
    return tl::unexpected(
        Error("could not load X509 key pair: " + key.error().Text(), key.error()));
  if (auto err = CheckKeyPair(*cert, *key)) {
    // Failed PEM reads leave entries on the thread's queue, where a later unrelated OpenSSL call
    // could report them.
    ERR_clear_error();
    return tl::unexpected(Error("could not load X509 key pair: " + err->Text(), *err));
  }
  m.cert_pem = std::move(*cert);
  m.key_pem = std::move(*key);

  const std::string ca_file = FileIn(dir, "ca.pem");
  struct stat st {};
  // Any stat failure, not only a missing file, leaves ca_pem empty and does not report an error.
  if (::stat(ca_file.c_str(), &st) == 0) {
    auto ca = ReadFile(ca_file);
    if (!ca) {
      return tl::unexpected(
          Error(text::Sprintf("could not read CA certificate %q: %s", ca_file, ca.error().Text())));
    }
    if (!HasCertificate(*ca)) {
      ERR_clear_error();
      return tl::unexpected(
          Error(text::Sprintf("failed to append certificates from PEM file: %q", ca_file)));
    }
    m.ca_pem = std::move(*ca);
  }
  // The queue is cleared on success too, so nothing from these parses stays queued for this
  // thread's next OpenSSL caller.
  ERR_clear_error();
  return m;
}

}  // namespace hullwatch::platform::docker
