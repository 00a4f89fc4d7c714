// links: scep
// max-len: 16384
// The SCEP library's CertRep reader: a reply checked against a request, and
// the signed attributes of any signed PKCS#7 read as the reader reads them.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "scep.h"
#include "scep_bundle.h"
#include "scep_pkcs7.h"
#include "scep_request.h"
#include "scep_util.h"
#include "scep_x509.h"

namespace {

// One setup shared by every run: a 2048-bit RSA key, a self-signed CA made with it, a bundle
// holding that CA and a SHA-256, DES3 request built on the bundle. ok is only true once the
// request exists and its sender nonce was created.
struct Fixture {
    EVP_PKEY* key = nullptr;
    X509* ca = nullptr;
    scep_cert_bundle_t* bundle = nullptr;
    scep_request_t* request = nullptr;
    bool ok = false;

    Fixture()
    {
        // If library start-up fails, ok stays false and every run returns at once.
        if (scep_init() != SCEP_RC_OK) {
            return;
        }
        key = rsa_keypair_new(2048);
        ASN1_INTEGER* serial = scep_x509_int_create(1);
        X509_NAME* name = scep_x509_cn_name_create("fuzz CA");
        CONF* conf = create_ext_nconf(nullptr, "critical,keyCertSign,digitalSignature,keyEncipherment", nullptr,
                                      "critical,CA:TRUE", nullptr, nullptr);
        // The CA is valid for 86400 seconds, one day, and carries the key-usage and CA:TRUE
        // extensions from conf; serial, name and conf are freed right after this call.
        ca = scep_x509_selfsigned_create(serial, name, key, 86400, SCEP_HASH_SHA256, conf, nullptr);
        NCONF_free(conf);
        X509_NAME_free(name);
        ASN1_INTEGER_free(serial);
        bundle = scep_cert_bundle_new(ca, nullptr, nullptr);
        request = scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_DES3, bundle);
        if (request == nullptr) {
            return;
        }
        static const unsigned char nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        request->senderNonce = scep_nonce_create(16, nonce);
        // The transaction id is 40 characters, and 41 counts the terminating NUL as well.
        scep_request_p7_transid_set(request, "0123456789ABCDEF0123456789ABCDEF01234567", 41);
        // The same key and CA serve as the request's signer.
        scep_request_p7_siginfo_set(request, key, ca);
        request->msgType = SCEP_MSG_PKCSREQ;
        ok = request->senderNonce != nullptr;
    }
};

// Indexes into scep_oids; each one is looked up below as both a printable string and an octet
// string.
const int kAttributeNids[] = {SCEP_OID_TRANS_ID, SCEP_OID_MESSAGE_TYPE, SCEP_OID_PKI_STATUS, SCEP_OID_FAIL_INFO,
                              SCEP_OID_SENDER_NONCE, SCEP_OID_RECIPIENT_NONCE, SCEP_OID_AUTHZ_BLOB};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    // Empty inputs and inputs over 1 MiB are skipped, which also keeps the int32_t cast below in
    // range.
    if (!fixture.ok || size < 1 || size > 1 << 20) {
        return 0;
    }
    // The reply reader writes these into the shared request, so they are reset before each input.
    fixture.request->pkiStatus = SCEP_VALUE_NONE;
    fixture.request->failInfo = SCEP_VALUE_NONE;
    pkcs7_unwrap_and_verify(data, static_cast<int32_t>(size), fixture.request);

    const unsigned char* cursor = data;
    // A separate cursor is used because d2i_PKCS7 advances the pointer it is given.
    PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(size));
    if (p7 != nullptr && PKCS7_type_is_signed(p7)) {
        pkcs7_check_signature(p7, fixture.bundle);
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
        for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
            STACK_OF(X509_ATTRIBUTE)* attributes =
                PKCS7_get_signed_attributes(sk_PKCS7_SIGNER_INFO_value(signers, i));
            for (int index : kAttributeNids) {
                for (int type : {V_ASN1_PRINTABLESTRING, V_ASN1_OCTET_STRING}) {
                    unsigned char* value = nullptr;
                    // When found, value is a heap copy that the caller frees; when not found it
                    // stays null, and free(nullptr) does nothing.
                    scep_attribute_get(attributes, scep_oids[index], type, &value);
                    free(value);
                }
            }
        }
        unsigned char* content = nullptr;
        pkcs7_get_content(p7, &content);
        free(content);
    }
    // Inputs that did not decode leave p7 null, which PKCS7_free accepts.
    PKCS7_free(p7);
    return 0;
}
