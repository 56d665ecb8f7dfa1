#include "TlsIdentity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct Identity {
    QByteArray certificate;
    QByteArray key;
};

QByteArray drained(BIO* bio)
{
    char* data = nullptr;
    // The size comes back with a pointer into the BIO's own buffer; QByteArray copies it before
    // the caller frees the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

Identity make()
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509* x = certificate.get();
    // The value 2 means X.509 version 3, which the extensions below need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("loopback test server"),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                     std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(x, extension, -1);
        // X509_add_ext keeps its own copy, so each extension is freed here.
        X509_EXTENSION_free(extension);
    }
    X509_sign(x, key.get(), EVP_sha256());

    Identity identity;
    const std::unique_ptr<BIO, decltype(&BIO_free)> certificateOut(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certificateOut.get(), x);
    identity.certificate = drained(certificateOut.get());
    const std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    identity.key = drained(keyOut.get());
    return identity;
}

const Identity& identity()
{
    // Made on first use, once, even if threads ask at the same time.
    static const Identity made = make();
    return made;
}

} // namespace

namespace TlsIdentity {

QByteArray certificatePem()
{
    return identity().certificate;
}

QByteArray privateKeyPem()
{
    return identity().key;
}

} // namespace TlsIdentity
