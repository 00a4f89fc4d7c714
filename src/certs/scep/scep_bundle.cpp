/*
 * Groups certificates into a bundle: a CA certificate plus either one general-usage certificate or
 * an encryption and signature pair, all in one stack. scep_cert_bundle_destroy frees that stack
 * entry by entry. A general-usage certificate is one whose key usage has both digitalSignature and
 * keyEncipherment. Bundles are built from explicit certificates, from PEM text, or from a reply's
 * certificate list, whose CA certificates are matched to the end-entity ones by name and
 * signature. They leave again as a stack, PEM text or an X509_STORE, and the accessors fall back
 * to the CA certificate when no certificate of the requested kind is present.
 */
#include "scep_bundle.h"

#include <openssl/x509v3.h>

#include <cstdlib>

#include "scep.h"
#include "scep_cert.h"
#include "scep_logging.h"

namespace {

uint32_t usageOf(X509* cert)
{
    // EXFLAG_KUSAGE is set only when a keyUsage extension is present, so a certificate without it
    // counts as usage 0. Only the two bits that decide the bundle kind are kept: digitalSignature
    // plus nonRepudiation gives KU_DIGITAL_SIGNATURE alone.
    if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) {
        return 0;
    }
    return X509_get_key_usage(cert) & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);
}

bool isGeneral(X509* cert)
{
    // Both bits must be present; extra usage bits do not matter because usageOf masks them off.
    return usageOf(cert) == (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);
}

bool isCa(X509* cert)
{
    // Any nonzero X509_check_ca answer counts as a CA.
    return X509_check_ca(cert) != 0;
}

bool isSelfSigned(X509* cert)
{
    // Decided by name alone; no signature is checked here.
    return X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0;
}

// The candidate named as the certificate's issuer whose key verifies it.
X509* verifiedIssuer(STACK_OF(X509) * candidates, X509* cert)
{
    // named separates the two failures in the log: either no candidate carries the issuer's name,
    // or every one that does fails scep_verify_cert.
    bool named = false;
    for (int i = 0; i < sk_X509_num(candidates); ++i) {
        X509* candidate = sk_X509_value(candidates, i);
        if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(cert)) != 0) {
            continue;
        }
        named = true;
        // The first candidate whose key verifies the certificate wins; later matches are not
        // tried.
        if (scep_verify_cert(candidate, cert) == SCEP_RC_OK) {
            return candidate;
        }
    }
    scep_log(SCEP_LOG_ERROR, named ? "Signature cert did not verify." : "No issuing cert found to verify against.");
    return nullptr;
}

// The only candidate; null for none or several.
X509* onlyCandidate(STACK_OF(X509) * candidates, bool logNone)
{
    int count = sk_X509_num(candidates);
    // Example: two CA certificates give null and an error log, and one gives that certificate.
    // None gives null, with a log only when logNone is set.
    if (count > 1) {
        scep_log(SCEP_LOG_ERROR, "Multiple cacerts provided. How do I choose?");
        return nullptr;
    }
    if (count == 1) {
        return sk_X509_value(candidates, 0);
    }
    if (logNone) {
        scep_log(SCEP_LOG_ERROR, "No CA certificate found in the bundle.");
    }
    return nullptr;
}

// Follows the CA's issuers through the reply up to a self-signed one; the
// walk is bounded by the list's length so certificates issuing each other
// in a circle cannot keep it going.
void walkToRoot(STACK_OF(X509) * list, X509* ca)
{
    X509* current = ca;
    // steps runs from 0 to the list's size, so a list of 3 certificates allows at most 4 issuer
    // hops. The walk only logs: it never changes which CA the caller uses, and every stop is a
    // warning.
    for (int steps = 0; steps <= sk_X509_num(list) && !isSelfSigned(current); ++steps) {
        X509* next = nullptr;
        for (int i = 0; i < sk_X509_num(list); ++i) {
            X509* candidate = sk_X509_value(list, i);
            // The first certificate named as issuer is taken, even if another with the same name
            // would verify.
            if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(current)) == 0) {
                next = candidate;
                break;
            }
        }
        if (next == nullptr) {
            scep_log(SCEP_LOG_WARNING, "CA cert is not self-signed, but no higher cert given in reply.");
            return;
        }
        if (!isCa(next)) {
            scep_log(SCEP_LOG_WARNING, "Next cert turns out not to be a CA cert.");
            return;
        }
        // The next certificate must be a CA and must verify current; otherwise the walk stops with
        // a warning.
        if (scep_verify_cert(next, current) != SCEP_RC_OK) {
            scep_log(SCEP_LOG_WARNING, "current cert did not verify.");
            return;
        }
        current = next;
    }
}

}  // namespace

scep_cert_bundle_t* scep_cert_bundle_new_with_check_policy(X509* cacert, X509* enccertOrGeneral, X509* sigcert,
                                                           int checkPolicy)
{
    // Passing -1 makes X509_check_purpose only compute and cache the extension flags that isCa and
    // usageOf read. A result other than 1 means they could not be computed, and the bundle is
    // refused before anything is allocated.
    if (sigcert != nullptr && X509_check_purpose(sigcert, -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of sigcert");
        return nullptr;
    }
    if (enccertOrGeneral != nullptr && X509_check_purpose(enccertOrGeneral, -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of enccert_or_usage");
        return nullptr;
    }
    if (cacert != nullptr && X509_check_purpose(cacert, -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of cacert");
        return nullptr;
    }

    scep_cert_bundle_t* bundle = static_cast<scep_cert_bundle_t*>(calloc(1, sizeof(scep_cert_bundle_t)));
    if (bundle == nullptr) {
        return nullptr;
    }
    bundle->certs = sk_X509_new_null();
    if (bundle->certs == nullptr) {
        free(bundle);
        return nullptr;
    }
    if (cacert != nullptr) {
        // A cacert that is not a CA is refused unless checkPolicy is nonzero, in which case it is
        // kept as the CA with a warning.
        if (!isCa(cacert)) {
            if (checkPolicy == 0) {
                scep_log(SCEP_LOG_ERROR, "Certificate is not a CA cert");
                scep_cert_bundle_destroy(bundle);
                return nullptr;
            }
            scep_log(SCEP_LOG_WARNING, "Certificate is not a CA cert, assuming SCEP proxy.");
        }
        // cacert goes into the stack first, so it is entry 0 whenever it is given.
        bundle->cacert = sk_X509_dup_push(bundle->certs, cacert);
        if (bundle->cacert == nullptr) {
            scep_cert_bundle_destroy(bundle);
            return nullptr;
        }
    }

    bool ok = true;
    if (enccertOrGeneral == nullptr && sigcert == nullptr) {
        // With neither end-entity certificate the bundle is CA-only; with no cacert either, it
        // holds no certificates at all.
        bundle->kind = SCEP_BUNDLE_CA_ONLY;
    } else if (enccertOrGeneral != nullptr && sigcert != nullptr && isGeneral(enccertOrGeneral) &&
               isGeneral(sigcert)) {
        scep_log(SCEP_LOG_ERROR, "certs passed in are both general usage.");
        ok = false;
    } else if ((enccertOrGeneral != nullptr && sigcert == nullptr && isGeneral(enccertOrGeneral)) ||
               (enccertOrGeneral == nullptr && sigcert != nullptr && isGeneral(sigcert))) {
        // Exactly one certificate was given and it is general: it is stored as enccert, whichever
        // parameter brought it.
        bundle->kind = SCEP_BUNDLE_GENERAL;
        bundle->enccert = sk_X509_dup_push(bundle->certs, enccertOrGeneral != nullptr ? enccertOrGeneral : sigcert);
        ok = bundle->enccert != nullptr;
    } else if (enccertOrGeneral != nullptr && sigcert != nullptr &&
               (usageOf(enccertOrGeneral) & KU_KEY_ENCIPHERMENT) != 0 &&
               (usageOf(sigcert) & KU_DIGITAL_SIGNATURE) != 0) {
        // Also reached when one of the two is general, because only the needed bit of each is
        // tested. A general enccert with a digitalSignature-only sigcert passes.
        bundle->kind = SCEP_BUNDLE_SIG_ENC;
        bundle->enccert = sk_X509_dup_push(bundle->certs, enccertOrGeneral);
        // sigcert is pushed only after enccert succeeded, so ok covers both pushes.
        bundle->sigcert = bundle->enccert != nullptr ? sk_X509_dup_push(bundle->certs, sigcert) : nullptr;
        ok = bundle->sigcert != nullptr;
    } else {
        // A single certificate that is not general, or a pair missing the needed bits, ends here;
        // for example, only a sigcert with digitalSignature and no keyEncipherment.
        scep_log(SCEP_LOG_ERROR, "certs passed in are neither general purpose nor encryption/signature pair");
        ok = false;
    }
    if (!ok) {
        scep_cert_bundle_destroy(bundle);
        return nullptr;
    }
    // count is the stack's size: 0 to 3 certificates.
    bundle->count = static_cast<uint32_t>(sk_X509_num(bundle->certs));
    return bundle;
}

scep_cert_bundle_t* scep_cert_bundle_new(X509* cacert, X509* enccertOrGeneral, X509* sigcert)
{
    // checkPolicy 0: a cacert that is not a CA is refused.
    return scep_cert_bundle_new_with_check_policy(cacert, enccertOrGeneral, sigcert, 0);
}

void scep_cert_bundle_destroy(scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    sk_X509_pop_free(bundle->certs, X509_free);
    free(bundle);
}

uint32_t scep_cert_bundle_count(const scep_cert_bundle_t* bundle)
{
    return bundle == nullptr ? 0 : bundle->count;
}

STACK_OF(X509) * scep_cert_bundle_sk(const scep_cert_bundle_t* bundle)
{
    return bundle == nullptr ? nullptr : bundle->certs;
}

X509* scep_cacert_get(const scep_cert_bundle_t* bundle)
{
    return bundle == nullptr ? nullptr : bundle->cacert;
}

X509* scep_enccert_get(const scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    // A CA-only bundle, or one whose enccert is null, hands out the CA certificate for encryption.
    if (bundle->kind != SCEP_BUNDLE_CA_ONLY && bundle->enccert != nullptr) {
        return bundle->enccert;
    }
    return bundle->cacert;
}

X509* scep_sigcert_get(const scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    // A general bundle keeps its single certificate in enccert, so that certificate serves for
    // signing too. Any other case falls back to the CA certificate.
    if (bundle->kind == SCEP_BUNDLE_GENERAL && bundle->enccert != nullptr) {
        return bundle->enccert;
    }
    if (bundle->kind == SCEP_BUNDLE_SIG_ENC && bundle->sigcert != nullptr) {
        return bundle->sigcert;
    }
    return bundle->cacert;
}

scep_cert_bundle_t* scep_stack_to_bundle(STACK_OF(X509) * list, int verify)
{
    // sk_X509_num gives -1 for a null list, so null and empty lists both end here.
    int total = sk_X509_num(list);
    if (total <= 0) {
        scep_log(SCEP_LOG_ERROR, "No certs passed in.");
        return nullptr;
    }
    // Entries of the caller's list; the candidate list does not own them.
    STACK_OF(X509)* candidates = sk_X509_new_null();
    if (candidates == nullptr) {
        return nullptr;
    }
    X509* general = nullptr;
    X509* sig = nullptr;
    X509* enc = nullptr;
    for (int i = 0; i < total; ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        // Caches the extension flags that isCa and usageOf read below.
        X509_check_purpose(cert, -1, 0);
        if (isCa(cert)) {
            bool listed = false;
            // CA certificates enter the candidate list once. X509_cmp compares whole certificates,
            // so two distinct CAs with the same subject are both kept.
            for (int j = 0; j < sk_X509_num(candidates) && !listed; ++j) {
                listed = X509_cmp(sk_X509_value(candidates, j), cert) == 0;
            }
            if (!listed && sk_X509_push(candidates, cert) <= 0) {
                sk_X509_free(candidates);
                return nullptr;
            }
            continue;
        }
        // End-entity certificates are sorted by the two usage bits. A later certificate of the
        // same kind replaces the earlier one after a warning, and a certificate with neither bit
        // is skipped.
        uint32_t usage = usageOf(cert);
        if (usage == 0) {
            scep_log(SCEP_LOG_WARNING, "Unknown cert type in reply");
        } else if (usage == (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT)) {
            if (general != nullptr) {
                scep_log(SCEP_LOG_WARNING, "Multiple general usage certs in reply?!");
            } else if (sig != nullptr || enc != nullptr) {
                scep_log(SCEP_LOG_WARNING, "Both general-usage and sig/enc certs!");
            }
            general = cert;
        } else if (usage == KU_DIGITAL_SIGNATURE) {
            if (sig != nullptr) {
                scep_log(SCEP_LOG_WARNING, "Multiple signature certs in reply?!");
            } else if (general != nullptr) {
                scep_log(SCEP_LOG_WARNING, "Both general-usage and sig/enc certs!");
            }
            sig = cert;
        } else {
            // Only keyEncipherment alone reaches this branch, since usage is nonzero and is
            // neither both bits nor digitalSignature alone.
            if (enc != nullptr) {
                scep_log(SCEP_LOG_WARNING, "Multiple encryption certs in reply?!");
            } else if (general != nullptr) {
                scep_log(SCEP_LOG_WARNING, "Both general-usage and sig/enc certs!");
            }
            enc = cert;
        }
    }

    // A single certificate has nothing to verify against, so verification is off for it whatever
    // verify says.
    bool verifying = verify != 0 && total != 1;
    bool failed = false;
    X509* ca = nullptr;
    if (!verifying) {
        // Without verification the CA is the lone candidate. Zero candidates still succeed with no
        // CA; several fail.
        ca = onlyCandidate(candidates, false);
        failed = sk_X509_num(candidates) > 1;
    } else if (general != nullptr) {
        // The general certificate's verified issuer becomes the CA.
        ca = verifiedIssuer(candidates, general);
        failed = ca == nullptr;
    } else if (sig != nullptr && enc != nullptr) {
        X509* sigIssuer = verifiedIssuer(candidates, sig);
        // encIssuer is sought only when the signature certificate found its issuer. Both must
        // resolve to the same candidate, otherwise ca stays null and the call fails.
        X509* encIssuer = sigIssuer != nullptr ? verifiedIssuer(candidates, enc) : nullptr;
        if (sigIssuer != nullptr && encIssuer != nullptr && sigIssuer != encIssuer) {
            scep_log(SCEP_LOG_ERROR, "encryption cert and signature cert have different issuers!");
        } else {
            ca = encIssuer;
        }
        failed = ca == nullptr;
    } else {
        // Also reached when the reply has no end-entity certificate of a known usage; the CA must
        // then be the only candidate.
        scep_log(SCEP_LOG_WARNING, "We have only have one of sig or enc, but need both.");
        ca = onlyCandidate(candidates, true);
        failed = ca == nullptr;
    }
    // The candidate list is freed without its entries, which stay in list.
    sk_X509_free(candidates);
    if (failed) {
        return nullptr;
    }
    if (verifying && ca != nullptr) {
        if (!isCa(ca)) {
            scep_log(SCEP_LOG_ERROR, "CA cert turns out not to be a CA cert.");
            return nullptr;
        }
        // Runs for its warnings only; ca is not replaced by the root.
        walkToRoot(list, ca);
    }

    // A general certificate takes the encryption slot. A general certificate plus a sig gives a
    // SIG_ENC bundle, because the general one carries keyEncipherment. An enc without a sig, or a
    // sig without an enc, is refused by scep_cert_bundle_new and yields null.
    scep_cert_bundle_t* bundle = scep_cert_bundle_new(ca, general != nullptr ? general : enc, sig);
    if (bundle == nullptr) {
        return nullptr;
    }
    // x509_stack_union gets the reply's list and the bundle's stack, and a result other than 1
    // discards the bundle. count is read again so it matches the stack scep_cert_bundle_sk
    // returns.
    if (x509_stack_union(list, bundle->certs) != 1) {
        scep_cert_bundle_destroy(bundle);
        return nullptr;
    }
    bundle->count = static_cast<uint32_t>(sk_X509_num(bundle->certs));
    return bundle;
}

STACK_OF(X509) * scep_bundle_to_stack(scep_cert_bundle_t* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    // The stack becomes the caller's and only the record is freed; the bundle must not be used or
    // destroyed afterwards.
    STACK_OF(X509)* list = bundle->certs;
    free(bundle);
    return list;
}

scep_cert_bundle_t* scep_pem_to_bundle(const char* pem, int verify)
{
    STACK_OF(X509)* list = pem_to_stack(pem);
    if (list == nullptr) {
        return nullptr;
    }
    scep_cert_bundle_t* bundle = scep_stack_to_bundle(list, verify);
    // The parsed list is released whether or not a bundle was built.
    sk_X509_pop_free(list, X509_free);
    return bundle;
}

char* scep_bundle_to_pem(const scep_cert_bundle_t* bundle)
{
    return stack_to_pem(scep_cert_bundle_sk(bundle));
}

X509_STORE* bundle_to_store(const scep_cert_bundle_t* bundle)
{
    STACK_OF(X509)* list = scep_cert_bundle_sk(bundle);
    // A null or empty bundle gives no store.
    if (sk_X509_num(list) <= 0) {
        return nullptr;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        bool seen = false;
        // Only the first certificate of each subject name is added; a later one with an equal
        // subject is skipped.
        for (int j = 0; j < i && !seen; ++j) {
            seen = X509_NAME_cmp(X509_get_subject_name(sk_X509_value(list, j)), X509_get_subject_name(cert)) == 0;
        }
        // X509_STORE_add_cert takes its own reference, so the bundle keeps its certificates; a
        // failure frees the whole store.
        if (!seen && X509_STORE_add_cert(store, cert) != 1) {
            X509_STORE_free(store);
            return nullptr;
        }
    }
    return store;
}
