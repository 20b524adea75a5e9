/*
 * Serves HTTPS on loopback from construction to destruction. The constructor makes a P-256 key and
 * a certificate signed with that same key, binds a free port, and runs the listening loop on
 * thread_ until the destructor stops the server and joins the thread. baseUrl() reports the port
 * the bind chose.
 */
#include "testing/UntrustedTlsServer.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <stdexcept>

namespace vesperline::testing {

UntrustedTlsServer::UntrustedTlsServer() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("could not make a key and a certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from 60 s ago to 3600 s ahead, so the dates give a client no reason to refuse it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("could not sign the certificate");

  server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  server_->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  // Binding before the thread starts fixes port_ for baseUrl() and lets a failure throw while
  // there is no thread to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the TLS server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Gives the listening loop time to start before a test connects; the wait ends after 5 seconds
  // either way.
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

UntrustedTlsServer::~UntrustedTlsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string UntrustedTlsServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace vesperline::testing
