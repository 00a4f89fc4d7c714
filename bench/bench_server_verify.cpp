// links: vlmclient
// One full server verification through the certificate helper (a chain of
// three from the user's PEM store CA folder, host name and pin checked)
// beside the floor: OpenSSL's X509_verify_cert and X509_check_host on the
// same chain with the root already in memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "CCertHelper.h"
#include "COpenSSLCertUtils.h"
#include "CStoragePath.h"

namespace {

// Each call makes a fresh P-256 key pair, so every certificate in the chain gets its own key.
EVP_PKEY* makeKey()
{
    return EVP_EC_gen("P-256");
}

// Builds and signs a test certificate; with a null issuer it is self-signed, taking its own
// subject as the issuer name and its own key for the signature.
X509* makeCert(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial)
{
    X509* x = X509_new();
    // The version field is zero-based, so 2 makes an X.509 v3 certificate, which the extensions
    // added below require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from one hour ago, so small clock differences do not reject it, until 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400 * 30);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer != nullptr ? issuer : x));
    X509_set_pubkey(x, key);
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](const char* extension, const char* value) {
        X509_EXTENSION* made = X509V3_EXT_conf(nullptr, &context, extension, value);
        // X509_add_ext stores its own copy, which is why the made extension is freed right after
        // adding it.
        X509_add_ext(x, made, -1);
        X509_EXTENSION_free(made);
    };
    if (ca) {
        add("basicConstraints", "critical,CA:TRUE");
        add("keyUsage", "critical,keyCertSign,cRLSign");
    } else {
        add("keyUsage", "critical,digitalSignature");
        add("extendedKeyUsage", "serverAuth");
        // The leaf's only DNS name is localhost, the host name both benchmarks check.
        add("subjectAltName", "DNS:localhost");
    }
    X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return x;
}

// Holds root, intermediate and leaf, a folder tree with the root as the user's trusted CA, and the
// leaf's pin; the destructor undoes the path redirection and removes the folder.
struct Chain {
    Chain()
    {
        rootKey = makeKey();
        interKey = makeKey();
        leafKey = makeKey();
        root = makeCert("Bench Root", rootKey, nullptr, nullptr, true, 1);
        inter = makeCert("Bench Intermediate", interKey, root, rootKey, true, 2);
        leaf = makeCert("localhost", leafKey, inter, interKey, false, 3);

        char pattern[] = "/tmp/vlm-bench-XXXXXX";
        folder = mkdtemp(pattern);
        // Parents come before children in this list because mkdir creates one level at a time.
        for (const char* sub : {"/home", "/home/.quarn", "/home/.quarn/certificates", "/home/.quarn/certificates/ca",
                                "/opt", "/opt/.quarn", "/opt/.quarn/certificates"}) {
            mkdir((folder + sub).c_str(), 0700);
        }
        FILE* out = std::fopen((folder + "/home/.quarn/certificates/ca/root.pem").c_str(), "w");
        PEM_write_X509(out, root);
        std::fclose(out);
        // Points the storage paths at the temporary tree, so the helper's user file store finds
        // root.pem in the ca folder.
        CStoragePath::SetTestPaths(folder + "/opt", folder + "/home");

        std::vector<unsigned char> info;
        COpenSSLCertUtils::GetSubjectPublicKeyInfo(leaf, info);
        unsigned char digest[64];
        unsigned int length = 0;
        // The pin is the SHA-512 of the leaf's SubjectPublicKeyInfo in uppercase hex: 64 digest
        // bytes give 128 characters, two per snprintf call into the three-byte buffer (two digits
        // and the terminator).
        EVP_Digest(info.data(), info.size(), digest, &length, EVP_sha512(), nullptr);
        char hex[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof(hex), "%02X", digest[i]);
            pin += hex;
        }
    }
    ~Chain()
    {
        CStoragePath::SetTestPaths("", "");
        std::system(("rm -rf '" + folder + "'").c_str());
        X509_free(leaf);
        X509_free(inter);
        X509_free(root);
        EVP_PKEY_free(leafKey);
        EVP_PKEY_free(interKey);
        EVP_PKEY_free(rootKey);
    }

    EVP_PKEY* rootKey;
    EVP_PKEY* interKey;
    EVP_PKEY* leafKey;
    X509* root;
    X509* inter;
    X509* leaf;
    std::string folder;
    std::string pin;
};

// Built on first use and shared by both benchmarks, so key generation and file writing stay
// outside the timed loops.
Chain& chain()
{
    static Chain made;
    return made;
}

void BM_HelperVerifyServerCertificate(benchmark::State& state)
{
    Chain& c = chain();
    long result = 0;
    CCertHelper helper(result, CERT_STORE_FILE_USER, "");
    helper.SetCertificatePinList({c.pin});
    // The root is left out of the list: the helper must take it from the store folder, just as the
    // floor takes it from its trusted store.
    const std::list<const X509*> list = {c.leaf, c.inter};
    for (auto _ : state) {
        unsigned int reasons = 0;
        const unsigned long rc = helper.VerifyServerCertificate(list, CERT_CONTEXT_SSL_SERVER, "localhost", reasons,
                                                                static_cast<eCertVerifyRevocationType>(2), true,
                                                                CERT_STORE_FILE_USER);
        // Any failure ends the run with an error, so a path that rejects early is never timed as
        // if it had verified.
        if (rc != 0 || reasons != 0) {
            state.SkipWithError("verification failed");
            break;
        }
    }
}
BENCHMARK(BM_HelperVerifyServerCertificate);

void BM_OpenSSLVerifyCert(benchmark::State& state)
{
    Chain& c = chain();
    X509_STORE* roots = X509_STORE_new();
    X509_STORE_add_cert(roots, c.root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, c.inter);
    for (auto _ : state) {
        // A fresh context is set up and freed on each iteration, so its setup cost counts in the
        // floor's time.
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, roots, c.leaf, untrusted);
        const int ok = X509_verify_cert(context);
        // With flags 0 the host is matched against the leaf's DNS subjectAltName; 1 means it
        // matched.
        const int named = X509_check_host(c.leaf, "localhost", 0, 0, nullptr);
        X509_STORE_CTX_free(context);
        if (ok != 1 || named != 1) {
            state.SkipWithError("verification failed");
            break;
        }
    }
    sk_X509_free(untrusted);
    X509_STORE_free(roots);
}
BENCHMARK(BM_OpenSSLVerifyCert);

}  // namespace
