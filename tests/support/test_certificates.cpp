/*
 * Builds a fresh test PKI with OpenSSL: two P-256 keys, a self-signed CA certificate and a server
 * certificate signed by that CA. The result is returned as PEM text, together with a libcurl pin
 * of the server key. Keys and certificates are held in unique_ptrs whose deleters call OpenSSL's
 * free functions, so each one is released on every return path. Any failure adds a test failure
 * and returns an empty result.
 */
#include "support/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace velmora::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

KeyPtr makeKey() {
    // A failed generation gives a null pointer, which generateTestCertificates checks.
    return KeyPtr(EVP_EC_gen("P-256"));
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No config database is used, so each value is parsed from its string alone.
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are set here so that the "hash" and "keyid:always" values can be computed
    // from the certificates.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext adds a copy of the extension, so the original is freed here whether or not the
    // add worked.
    bool ok = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// Signs a certificate for `key` with `issuerKey`; a null issuer makes it self-signed.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                        EVP_PKEY* issuerKey, bool isCa) {
    CertPtr cert(X509_new());
    // The version value 2 means X.509 v3, which is what allows the extensions added below.
    if (!cert || X509_set_version(cert.get(), 2) != 1) {
        return nullptr;
    }
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour back to a day ahead, so a clock slightly behind the signer's still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Velmora tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate signs itself, so its own subject becomes the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = isCa ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                         addExtension(cert.get(), signer, NID_key_usage,
                                      "critical,keyCertSign,cRLSign") &&
                         addExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
                   : addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
                         addExtension(cert.get(), signer, NID_key_usage,
                                      "critical,digitalSignature") &&
                         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                         addExtension(cert.get(), signer, NID_subject_alt_name,
                                      "IP:127.0.0.1,DNS:localhost") &&
                         addExtension(cert.get(), signer, NID_authority_key_identifier,
                                      "keyid:always");
    // Signed with SHA-256 by the issuer's key, or by its own key when it is self-signed; X509_sign
    // returns 0 on failure.
    if (!ok || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy. The
    // string owns its bytes before BIO_free releases the buffer.
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

std::string certificatePem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return bioText(bio);
}

std::string privateKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher and no password, the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

std::string publicKeyPin(EVP_PKEY* key) {
    // This first call, with a null output, only measures the DER length.
    int size = i2d_PUBKEY(key, nullptr);
    if (size <= 0) {
        return {};
    }
    std::vector<unsigned char> der(static_cast<size_t>(size));
    unsigned char* out = der.data();
    // i2d_PUBKEY advances out past the written bytes, so der.data() is used for hashing
    // afterwards.
    i2d_PUBKEY(key, &out);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    // Base64 of the 32-byte digest takes 4*ceil(32/3) = 44 characters, plus one for the NUL that
    // EVP_EncodeBlock writes; the returned length leaves that NUL out.
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "sha256//" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(length));
}

}  // namespace

TestCertificates generateTestCertificates() {
    KeyPtr caKey = makeKey();
    KeyPtr serverKey = makeKey();
    if (!caKey || !serverKey) {
        ADD_FAILURE() << "EC key generation failed";
        return {};
    }
    CertPtr ca = makeCertificate(caKey.get(), "Velmora test CA", 1, nullptr, nullptr, true);
    // The server certificate is attempted only when the CA was made, so either failure reaches the
    // single check below.
    CertPtr server = ca ? makeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(),
                                          false)
                        : nullptr;
    if (!server) {
        ADD_FAILURE() << "test certificate generation failed";
        return {};
    }
    // The fields follow the struct's order: CA certificate, server certificate, server key, pin.
    return {certificatePem(ca.get()), certificatePem(server.get()), privateKeyPem(serverKey.get()),
            publicKeyPin(serverKey.get())};
}

}  // namespace velmora::test
