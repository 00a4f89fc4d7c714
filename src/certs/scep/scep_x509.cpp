/*
 * Builds, with OpenSSL, the keys, subject names, PKCS#10 enrollment requests and X.509
 * certificates the SCEP library needs. For a request, rsa_keypair_new supplies the key and
 * scep_x509_name_create or scep_x509_cn_name_create the name; p10_enrollment_request_new then
 * collects extensions on a stack, attaches the challenge password and signs last. A certificate is
 * built unsigned by scep_x509_create, optionally with extensions from a config that
 * create_ext_nconf makes. It is then signed by scep_x509_sign_cert, which must run after all other
 * content is set, because it adds the issuer name and authority key identifier before signing.
 * scep_x509_selfsigned_create runs both steps with the certificate as its own issuer.
 */
#include "scep_x509.h"

#include <openssl/bio.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "scep.h"
#include "scep_authz.h"
#include "scep_logging.h"
#include "scep_util.h"

void keypair_destroy(EVP_PKEY* key)
{
    EVP_PKEY_free(key);
}

EVP_PKEY* rsa_keypair_new(int bits)
{
    // A bit count of 0 asks for SCEP_RSA_MIN_BITS, and anything smaller is refused. The public
    // exponent is RSA_F4 (65537). Each setup step runs only if the previous one succeeded; the
    // context and exponent are freed in every case, and any partial key is freed on failure.
    if (bits == 0) {
        bits = SCEP_RSA_MIN_BITS;
    }
    if (bits < SCEP_RSA_MIN_BITS) {
        scep_log(SCEP_LOG_ERROR, "RSA keys of fewer than %d bits are refused (asked for %d)", SCEP_RSA_MIN_BITS, bits);
        return nullptr;
    }
    scep_log(SCEP_LOG_INFO, "generating RSA key of size %d", bits);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM* exponent = BN_new();
    bool ok = ctx != nullptr && exponent != nullptr && BN_set_word(exponent, RSA_F4) == 1 &&
              EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        EVP_PKEY_free(key);
        scep_log(SCEP_LOG_ERROR, "failed to generate rsa key");
        return nullptr;
    }
    return key;
}

X509_EXTENSION* scep_ext_create(const unsigned char* value, int length, int nid, int critical)
{
    if (value == nullptr || length < 1 || nid == 0) {
        return nullptr;
    }
    // The value is wrapped in an OCTET STRING for X509_EXTENSION_create_by_NID, which keeps its
    // own copy, so the temporary is freed on both paths. Any non-zero critical becomes 1.
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (octets == nullptr || ASN1_OCTET_STRING_set(octets, value, length) != 1) {
        ASN1_OCTET_STRING_free(octets);
        return nullptr;
    }
    X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, nid, critical != 0 ? 1 : 0, octets);
    ASN1_OCTET_STRING_free(octets);
    return extension;
}

int add_ext_octet(STACK_OF(X509_EXTENSION) * *extensions, int nid, const unsigned char* value, int length)
{
    if (extensions == nullptr) {
        return 0;
    }
    // The extension is always non-critical. X509v3_add_ext creates the stack when *extensions is
    // null and appends a copy, so the local extension is freed; the result is 1 only when the
    // append succeeded.
    X509_EXTENSION* extension = scep_ext_create(value, length, nid, 0);
    if (extension == nullptr) {
        return 0;
    }
    int ok = X509v3_add_ext(extensions, extension, -1) != nullptr ? 1 : 0;
    X509_EXTENSION_free(extension);
    return ok;
}

X509_NAME* scep_x509_name_create(const char* subject)
{
    // Parses text of the form "/type=value/type=value", where a '+' instead of '/' puts the next
    // attribute in the same RDN, and a backslash takes the next character literally in either
    // part. For "/CN=a+UID=b/O=c", the first pass yields three elements with UID flagged as
    // joining CN, and the second pass adds them as two RDNs.
    if (subject == nullptr || subject[0] != '/') {
        scep_log(SCEP_LOG_ERROR, "Subject does not start with '/'.");
        return nullptr;
    }
    struct Element {
        std::string type;
        std::string value;
        bool joinsPrevious;
    };
    std::vector<Element> elements;
    const char* p = subject;
    bool joins = false;
    while (*p != '\0') {
        ++p;  // the '/' or '+' that opens this element
        // Only a lone "/" ends here with no elements, which produces an empty name.
        if (*p == '\0' && elements.empty() && !joins) {
            break;  // "/" alone: an empty name
        }
        Element element{std::string(), std::string(), joins};
        int index = static_cast<int>(elements.size());
        while (*p != '\0' && *p != '=') {
            if (*p == '\\') {
                if (p[1] == '\0') {
                    scep_log(SCEP_LOG_ERROR, "escape character at end of string");
                    return nullptr;
                }
                ++p;
            }
            element.type += *p++;
        }
        // An element needs an '=' with at least one character after it, so "/CN" or a subject
        // ending in "=" is an error. "/CN=/O=x" still parses, and its empty CN value is skipped
        // later.
        if (*p == '\0' || p[1] == '\0') {
            scep_log(SCEP_LOG_ERROR, "end of string encountered while processing type of subject name element #%d",
                     index);
            return nullptr;
        }
        ++p;  // '='
        joins = false;
        while (*p != '\0') {
            if (*p == '\\') {
                if (p[1] == '\0') {
                    scep_log(SCEP_LOG_ERROR, "escape character at end of string");
                    return nullptr;
                }
                element.value += p[1];
                p += 2;
                continue;
            }
            if (*p == '/' || *p == '+') {
                // The separator is left under p for the outer loop to step over, and joins carries
                // whether it was '+' into the next element.
                joins = *p == '+';
                break;
            }
            element.value += *p++;
        }
        elements.push_back(element);
    }
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) {
        return nullptr;
    }
    bool haveEntry = false;
    for (const Element& element : elements) {
        int nid = OBJ_txt2nid(element.type.c_str());
        // Unknown types and empty values are only logged and skipped, so a subject whose elements
        // are all skipped yields an empty name, not null.
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "Subject Attribute %s has no known NID, skipped", element.type.c_str());
            continue;
        }
        if (element.value.empty()) {
            scep_log(SCEP_LOG_ERROR, "No value provided for Subject Attribute %s, skipped", element.type.c_str());
            continue;
        }
        // With set -1 the entry joins the RDN of the previous entry, and with 0 it starts a new
        // RDN at the end. A joining element that comes before any added entry starts a new RDN,
        // because there is none to join.
        int set = element.joinsPrevious && haveEntry ? -1 : 0;
        if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(element.value.c_str()), -1, -1,
                                       set) != 1) {
            scep_log_openssl_err();
            X509_NAME_free(name);
            return nullptr;
        }
        haveEntry = true;
    }
    return name;
}

X509_NAME* scep_x509_cn_name_create(const char* commonName)
{
    if (commonName == nullptr) {
        return nullptr;
    }
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr || X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                                                      reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                                      0) != 1) {
        X509_NAME_free(name);
        return nullptr;
    }
    return name;
}

ASN1_INTEGER* scep_x509_int_create(int64_t value)
{
    ASN1_INTEGER* integer = ASN1_INTEGER_new();
    if (integer == nullptr || ASN1_INTEGER_set_int64(integer, value) != 1) {
        ASN1_INTEGER_free(integer);
        return nullptr;
    }
    return integer;
}

namespace {

bool pushConfExtension(STACK_OF(X509_EXTENSION) * *extensions, int nid, const char* text, X509V3_CTX* ctx)
{
    // The text uses OpenSSL's extension config syntax; ctx carries the request or certificate,
    // which values such as "hash" need for the public key.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, text);
    if (extension == nullptr) {
        return false;
    }
    bool ok = X509v3_add_ext(extensions, extension, -1) != nullptr;
    X509_EXTENSION_free(extension);
    return ok;
}

// Big-endian magnitude of the value in the fewest bytes (at least one).
std::vector<unsigned char> magnitudeBytes(int64_t value)
{
    // Negation is done in unsigned arithmetic, so INT64_MIN does not overflow, and the sign is
    // dropped. 86400 (0x015180) gives 01 51 80, -86400 gives the same bytes, and 0 gives a single
    // zero byte.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::vector<unsigned char> bytes;
    while (magnitude != 0) {
        bytes.insert(bytes.begin(), static_cast<unsigned char>(magnitude & 0xFF));
        magnitude >>= 8;
    }
    if (bytes.empty()) {
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace

X509_REQ* p10_enrollment_request_new(EVP_PKEY* key, int hashalg, X509_NAME* subject, const char* challengePassword,
                                     const scep_authz_t* authz, const char* keyUsage, const char* extKeyUsage,
                                     const char* basicConstraints, int64_t validity, int subjectKeyId,
                                     const char* subjectAltName)
{
    // The digest comes only from an identifier that scep_digest_check accepts, so MD5 or an
    // unknown identifier leaves md null, and the whole request fails.
    const EVP_MD* md = scep_digest_check(hashalg) == SCEP_RC_OK ? scep_hashalg(hashalg) : nullptr;
    X509_REQ* request = nullptr;
    STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
    bool ok = md != nullptr && key != nullptr && subject != nullptr && challengePassword != nullptr &&
              extensions != nullptr;
    if (ok) {
        request = X509_REQ_new();
        ok = request != nullptr && X509_REQ_set_version(request, 0) == 1 && X509_REQ_set_pubkey(request, key) == 1 &&
             X509_REQ_set_subject_name(request, subject) == 1;
    }
    X509V3_CTX ctx;
    if (ok) {
        // The context points at the request, whose public key is already set; the subject key
        // identifier value "hash" below depends on it.
        X509V3_set_ctx(&ctx, nullptr, nullptr, request, nullptr, 0);
        // Key usage and extended key usage are always present and fall back to the library
        // defaults when null. Basic constraints are added only when a non-empty text is given.
        ok = pushConfExtension(&extensions, NID_key_usage, keyUsage != nullptr ? keyUsage : SCEP_P10_DEFAULT_KEY_USAGE,
                               &ctx) &&
             pushConfExtension(&extensions, NID_ext_key_usage,
                               extKeyUsage != nullptr ? extKeyUsage : SCEP_P10_DEFAULT_EXT_KEY_USAGE, &ctx);
    }
    if (ok && basicConstraints != nullptr && basicConstraints[0] != '\0') {
        ok = pushConfExtension(&extensions, NID_basic_constraints, basicConstraints, &ctx);
    }
    if (ok && authz != nullptr) {
        ok = add_auth_ext(&extensions, authz) == 1;
    }
    if (ok && validity != 0) {
        std::vector<unsigned char> bytes = magnitudeBytes(validity);
        // A non-zero validity goes into the extension identified by scep_oids[SCEP_OID_VALIDITY],
        // as the big-endian magnitude from magnitudeBytes.
        ok = add_ext_octet(&extensions, scep_oids[SCEP_OID_VALIDITY], bytes.data(), static_cast<int>(bytes.size())) ==
             1;
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "Couldn't create validity period extension");
        }
    }
    if (ok && subjectKeyId != 0) {
        ok = pushConfExtension(&extensions, NID_subject_key_identifier, "hash", &ctx);
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_subject_key_identifier extension");
        }
    }
    if (ok && subjectAltName != nullptr) {
        ok = pushConfExtension(&extensions, NID_subject_alt_name, subjectAltName, &ctx);
    }
    // Extensions and the challenge password go in before X509_REQ_sign, so the signature covers
    // them. The request stores its own encoding of the extensions, so the stack is freed whether
    // or not this step succeeds.
    ok = ok && X509_REQ_add_extensions(request, extensions) == 1 &&
         X509_REQ_add1_attr_by_NID(request, NID_pkcs9_challengePassword, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(challengePassword), -1) == 1 &&
         X509_REQ_sign(request, key, md) > 0;
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    if (!ok) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "failed to generate certificate request");
        X509_REQ_free(request);
        return nullptr;
    }
    return request;
}

void p10_enrollment_request_destroy(X509_REQ* request)
{
    X509_REQ_free(request);
}

CONF* create_ext_nconf(const char* section, const char* keyUsage, const char* extKeyUsage,
                       const char* basicConstraints, const char* subjectAltName, const char* crlDistPoints)
{
    // The text is parsed with NCONF for scep_x509_create to apply. Entries go under [section] when
    // one is given; otherwise they land in the config's unnamed section, which scep_x509_create
    // reads as "default" when it gets no section.
    static const char kCritical[] = "critical,";
    std::string text;
    if (section != nullptr) {
        text += std::string("[") + section + "]\n";
    }
    struct Row {
        int nid;
        const char* value;
        const char* warning;
    };
    const Row critical[] = {{NID_key_usage, keyUsage, "key usage requested is not marked critical."},
                            {NID_ext_key_usage, extKeyUsage, "ext key usage requested is not marked critical."},
                            {NID_basic_constraints, basicConstraints,
                             "basic constraint requested is not marked critical."}};
    for (const Row& row : critical) {
        if (row.value == nullptr || row.value[0] == '\0') {
            continue;
        }
        const char* prefix = "";
        // Key usage, extended key usage and basic constraints are forced critical. A value without
        // the "critical," prefix logs a warning and gets the prefix, so "digitalSignature" becomes
        // "keyUsage=critical,digitalSignature". Empty values are left out.
        if (strncmp(row.value, kCritical, sizeof(kCritical) - 1) != 0) {
            scep_log(SCEP_LOG_WARNING, "%s", row.warning);
            prefix = kCritical;
        }
        text += std::string(OBJ_nid2sn(row.nid)) + "=" + prefix + row.value + "\n";
    }
    if (subjectAltName != nullptr) {
        text += std::string(OBJ_nid2sn(NID_subject_alt_name)) + "=" + subjectAltName + "\n";
    }
    if (crlDistPoints != nullptr) {
        text += std::string(OBJ_nid2sn(NID_crl_distribution_points)) + "=" + crlDistPoints + "\n";
    }
    // A subject key identifier is always requested. This lets a certificate built from this config
    // serve as an issuer from which scep_x509_sign_cert takes the authority key identifier.
    text += std::string(OBJ_nid2sn(NID_subject_key_identifier)) + "=hash\n";

    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    CONF* conf = NCONF_new(nullptr);
    long errorLine = 0;
    // Malformed text in any value makes the parse fail, and null is returned.
    if (bio == nullptr || conf == nullptr || NCONF_load_bio(conf, bio, &errorLine) <= 0) {
        NCONF_free(conf);
        conf = nullptr;
    }
    BIO_free(bio);
    return conf;
}

X509* scep_x509_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, int64_t validitySeconds,
                       const scep_authz_t* authz, CONF* conf, const char* section)
{
    if (serial == nullptr || subject == nullptr || key == nullptr) {
        return nullptr;
    }
    X509* cert = X509_new();
    const char* failure = nullptr;
    if (cert == nullptr) {
        failure = "error creating X509 certificate";
    } else if (X509_set_version(cert, 2) != 1) {
        failure = "error setting cert version";
    } else if (X509_set_serialNumber(cert, serial) != 1) {
        failure = "error setting serial";
    } else if (X509_set_subject_name(cert, subject) != 1) {
        failure = "error setting subject";
    } else if (X509_set_pubkey(cert, key) != 1) {
        failure = "error setting public key";
    } else if (X509_gmtime_adj(X509_getm_notBefore(cert), 0) == nullptr) {
        failure = "error setting begin time";
    } else if (X509_time_adj_ex(X509_getm_notAfter(cert), 0, validitySeconds != 0 ? static_cast<long>(validitySeconds)
                                                                                      : 3600,
                                nullptr) == nullptr) {
        failure = "error setting end time";
    }
    if (failure == nullptr) {
        X509V3_CTX ctx;
        // Issuer and subject in the context are both the certificate itself, because its real
        // issuer is set only when scep_x509_sign_cert runs. Without a config, the only extension
        // added is a subject key identifier hashed from the public key.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        if (conf != nullptr) {
            X509V3_set_nconf(&ctx, conf);
            if (X509V3_EXT_add_nconf(conf, &ctx, section != nullptr ? section : "default", cert) != 1) {
                failure = "error setting extensions";
            }
        } else {
            X509_EXTENSION* ski = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
            if (ski == nullptr || X509_add_ext(cert, ski, -1) != 1) {
                failure = "error creating NID_subject_key_identifier extension";
            }
            X509_EXTENSION_free(ski);
        }
    }
    if (failure == nullptr && authz != nullptr && add_auth_cert_ext(cert, authz) != 1) {
        failure = "error setting authz extension";
    }
    // OpenSSL computes the purposes of an unsigned certificate as invalid and
    // caches that; they are computed when the signed certificate is used.
    if (failure != nullptr) {
        scep_log(SCEP_LOG_ERROR, "%s", failure);
        scep_log_openssl_err();
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

int32_t scep_x509_sign_cert(X509* cert, X509* issuer, EVP_PKEY* issuerKey, int hashalg)
{
    // Returns -1 for a missing argument, an unknown digest or a failed name copy, and
    // SCEP_RC_ERROR for a refused digest such as MD5 or a later OpenSSL failure. The issuer name
    // is set first, then the authority key identifier, then the signature, which comes last so
    // that it covers both.
    const EVP_MD* md = scep_hashalg(hashalg);
    if (cert == nullptr || issuer == nullptr || issuerKey == nullptr || md == nullptr) {
        return -1;
    }
    if (scep_digest_check(hashalg) != SCEP_RC_OK) {
        return SCEP_RC_ERROR;
    }
    X509_NAME* issuerName = X509_NAME_dup(X509_get_subject_name(issuer));
    if (issuerName == nullptr) {
        return -1;
    }
    int set = X509_set_issuer_name(cert, issuerName);
    // X509_set_issuer_name stores its own copy, so the duplicate is freed right after.
    X509_NAME_free(issuerName);
    if (set != 1) {
        scep_log(SCEP_LOG_ERROR, "error setting issuer");
        scep_log_openssl_err();
        return SCEP_RC_ERROR;
    }
    // Read the extension itself: the issuer may still be unsigned (self-signed case).
    if (X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) >= 0) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        // With "keyid:always", the authority key identifier carries the issuer's key identifier,
        // and creation fails if that identifier cannot be obtained; the check above makes sure the
        // issuer has one.
        X509_EXTENSION* aki = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always");
        if (aki == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_authority_key_identifier extension");
            scep_log_openssl_err();
            return SCEP_RC_ERROR;
        }
        int added = X509_add_ext(cert, aki, -1);
        X509_EXTENSION_free(aki);
        if (added != 1) {
            scep_log(SCEP_LOG_ERROR, "Failed to add authority keyif extension to cert");
            scep_log_openssl_err();
            return SCEP_RC_ERROR;
        }
    } else {
        scep_log(SCEP_LOG_WARNING, "issuer cert does not have subject-keyid, so don't set auth-keyid\n");
    }
    if (X509_sign(cert, issuerKey, md) <= 0) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        scep_log_openssl_err();
        return SCEP_RC_ERROR;
    }
    return SCEP_RC_OK;
}

X509* scep_x509_selfsigned_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, int64_t validitySeconds,
                                  int hashalg, CONF* conf, const char* section)
{
    // No authz extension is added. As its own issuer, the certificate gets an issuer name equal to
    // its subject and an authority key identifier that repeats its own subject key identifier,
    // which exists when conf is null or comes from create_ext_nconf.
    X509* cert = scep_x509_create(serial, subject, key, validitySeconds, nullptr, conf, section);
    if (cert == nullptr) {
        return nullptr;
    }
    if (scep_x509_sign_cert(cert, cert, key, hashalg) != SCEP_RC_OK) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        scep_log_openssl_err();
        X509_free(cert);
        return nullptr;
    }
    return cert;
}
