#pragma once
#include <string>

namespace velmora::test {

// A throw-away PKI for loopback TLS: a CA and a server certificate for 127.0.0.1 and localhost
// that it signed, all made fresh with OpenSSL in the test process.
struct TestCertificates {
    std::string caPem;      // the CA certificate; clients trust it through a CA file
    std::string certPem;    // the server certificate
    std::string keyPem;     // the server's private key (PKCS#8)
    std::string pin;        // libcurl pin of the server key: "sha256//" + Base64(SHA-256(SPKI DER))
};

// Generates P-256 keys and both certificates (valid from an hour ago for a day). Aborts the
// test with a fatal failure message on any OpenSSL error; the result is then empty.
TestCertificates generateTestCertificates();

}  // namespace velmora::test
