// Names of a certificate as the key manager shows them: the distinguished-name
// text of the subject or issuer, and the common name taken from such a text.
#pragma once

#include <cstddef>
#include <string>

#include <mbedtls/x509.h>

// "short name=value" pairs joined by ", " in the certificate's order.
std::string certDnText(const mbedtls_x509_name* dn);

// The text after the first "CN=" up to the next ',' or the end; the whole text
// when it holds no "CN=". Written with a terminator, cut to `room` bytes.
void certCommonName(const char* dnText, char* out, size_t room);
