#pragma once
// The OpenSSL functions the TLS layer calls, resolved from the libraries that start-up loads
// with dlopen. The program links no OpenSSL library: each pointer has the type of the function
// it stands for, so a call through it is checked against the real prototype.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace veldrask::openssl {

#define VELDRASK_CRYPTO_FUNCTIONS(X) \
    X(ERR_get_error)                 \
    X(ERR_peek_last_error)           \
    X(ERR_clear_error)               \
    X(ERR_error_string_n)            \
    X(X509_VERIFY_PARAM_set1_ip_asc) \
    X(X509_verify_cert_error_string)

#define VELDRASK_SSL_FUNCTIONS(X)          \
    X(OPENSSL_init_ssl)                    \
    X(TLS_client_method)                   \
    X(SSL_CTX_new)                         \
    X(SSL_CTX_free)                        \
    X(SSL_CTX_load_verify_locations)       \
    X(SSL_CTX_set_verify)                  \
    X(SSL_CTX_ctrl)                        \
    X(SSL_CTX_set_default_read_buffer_len) \
    X(SSL_new)                             \
    X(SSL_free)                            \
    X(SSL_set_fd)                          \
    X(SSL_set_connect_state)               \
    X(SSL_do_handshake)                    \
    X(SSL_read)                            \
    X(SSL_write)                           \
    X(SSL_get_error)                       \
    X(SSL_shutdown)                        \
    X(SSL_ctrl)                            \
    X(SSL_has_pending)                     \
    X(SSL_set1_host)                       \
    X(SSL_get0_param)                      \
    X(SSL_get_verify_result)

struct Api {
#define VELDRASK_DECLARE(name) decltype(&::name) name = nullptr;
    VELDRASK_CRYPTO_FUNCTIONS(VELDRASK_DECLARE)
    VELDRASK_SSL_FUNCTIONS(VELDRASK_DECLARE)
#undef VELDRASK_DECLARE
};

// The resolved functions; filled by loadLibraries() before start-up.
Api& api();

}  // namespace veldrask::openssl
