// The single-field texts of a parsed certificate that the certificate viewer
// and the web bridge show: version, serial number, signature algorithm and
// public key. Each works on the empty structure of a certificate that did not
// parse as well.
#pragma once

#include <mbedtls/x509_crt.h>

#include <string>

// "V3\n" for a version 3 certificate ("V0\n" for one that did not parse).
std::string CertInfo_VersionText(const mbedtls_x509_crt& crt);

// The library's serial text (two upper-case hex digits per byte, a leading
// 0x00 byte dropped, serials over 32 bytes cut to 28 and "....") with every ':'
// removed. An empty serial stays empty and prints "输入字符串为空" on standard
// output.
std::string CertInfo_SerialText(const mbedtls_x509_crt& crt);

// The library's description of the signature algorithm ("RSA with SHA-256",
// "SM2 with SM3", "???" for an OID it lacks).
std::string CertInfo_SigAlgText(const mbedtls_x509_crt& crt);

// The public key: RSA modulus then exponent, or an EC (SM2) point's X then Y;
// each number big-endian, zero-padded to whole 8-byte words, "%02X" per byte,
// no separators, never cut. Empty when the certificate carries no key.
std::string CertInfo_PublicKeyText(const mbedtls_x509_crt& crt);

// Removes every occurrence of c from text in place; the new length. A null or
// empty text prints "输入字符串为空" on standard output and gives 0.
int removeChar(char* text, int c);
