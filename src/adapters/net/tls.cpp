/*
 * Sets up verified client TLS sessions over an existing socket and turns OpenSSL failures into the
 * network layer's codes. NewClientSession builds a context, fixes the name the certificate must
 * match, and attaches a custom BIO whose callbacks call recv and send on the descriptor.
 * HandshakeFailure and TransferFailure read errno and OpenSSL's per-thread error queue, so they
 * must run on the same thread directly after the failed call.
 */
#include "adapters/net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "adapters/net/errors.h"

namespace quorvel::net {
namespace {

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE when the
// peer has gone; this one sends with MSG_NOSIGNAL so a dead peer is an error.
int SocketFd(BIO* bio) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(SocketFd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  // The retry flag is what lets OpenSSL report that it wants to write again; without it a full
  // send buffer would look like a fatal error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(SocketFd(bio), data, static_cast<size_t>(length), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(bio);
  }
  return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) {
  // OpenSSL flushes the BIO during a handshake and takes 0 as failure; nothing is buffered here,
  // so a flush succeeds at once.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvel socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

std::string OpenSSLReason() {
  // The queue is emptied once its last entry is read, because stale entries would distort how
  // OpenSSL classifies the next call's result.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "handshake failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

bool IsIPLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

Result<SSL*> NewClientSession(int fd, const std::string& serverName) {
  // A fresh context per session so that a changed SSL_CERT_FILE is honoured.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return Wrap(OpenSSLReason(), kTLSFailed);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    SSL_CTX_free(context);
    return Wrap("trust store: " + OpenSSLReason(), kTLSFailed);
  }
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);  // the session keeps its own reference
  if (ssl == nullptr) return Wrap(OpenSSLReason(), kTLSFailed);

  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool ok;
  if (IsIPLiteral(serverName)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1;
  } else {
    // A certificate for *.example.com can still match mail.example.com, but one for m*.example.com
    // cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl, serverName.c_str()) == 1;
  }
  BIO* bio = BIO_new(SocketMethod());
  if (!ok || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl);
    return Wrap("server name " + serverName + ": " + OpenSSLReason(), kTLSFailed);
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  // The session takes over the BIO, passed twice for both directions but freed once. Freeing it
  // leaves fd open, as the method has no destroy callback.
  SSL_set_bio(ssl, bio, bio);
  return ssl;
}

Error HandshakeFailure(SSL* ssl, int sslError) {
  // Verification is asked first because a refused certificate also surfaces as a general TLS
  // error, which would hide the cause.
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return Wrap(X509_verify_cert_error_string(verify), kCertificateInvalid);
  }
  if (sslError == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
    return Wrap(errno != 0 ? std::strerror(errno) : "peer closed during handshake", kTLSFailed);
  }
  return Wrap(OpenSSLReason(), kTLSFailed);
}

Error TransferFailure(int sslError) {
  if (sslError == SSL_ERROR_ZERO_RETURN) return kClosed;
  unsigned long code = ERR_peek_last_error();
  if (sslError == SSL_ERROR_SYSCALL && code == 0) {
    return errno == 0 ? Error(kClosed) : Wrap(std::strerror(errno), kIOFailed);
  }
  // A peer that drops TCP without a TLS close alert can end up here and counts as an ordinary end
  // of stream.
  if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    return kClosed;
  }
  return Wrap(OpenSSLReason(), kIOFailed);
}

}  // namespace quorvel::net
