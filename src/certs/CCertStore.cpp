/*
 * Searches and opens client certificates and converts between certificate status codes and
 * confirm-reason bits. GetCertificates and the thumbprint and hash forms of OpenCertificate walk
 * the certificates from Enumerate, keep those that pass a CERT_ENTRY filter, an issuer name list
 * or a fingerprint match, and free the rest. Each CCertificate in these lists is heap-owned:
 * FreeCertList deletes every pointer left in a list, so a certificate handed to the caller is
 * first moved out of it. The parsed-certificate operations turn an OpenSSL X509 into DER and call
 * the DER forms. Confirm-reason bits are ranked into a single status code, or turned into reason
 * texts for logs and prompts.
 */
#include "CCertStore.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "CAppLog.h"
#include "CBinHex.h"
#include "CCertDistName.h"
#include "CCertNameList.h"
#include "CCertificate.h"
#include "CLoggingMessages.h"
#include "ReturnCodes.h"
#include "TranslateFromMap.h"
#include "UITranslator.h"

namespace {

// Refuse bits that rank above the malformed and pin bits, highest rank first.
struct RefuseRank {
    // One confirm-reason bit of the ranking.
    unsigned int bit;
    // Status code returned when that bit is the highest-ranked one set.
    unsigned long code;
};
// Order matters: GetStatusCodeFromConfirmReasons returns the first entry whose bit is set, so
// REVOKED together with POLICY_FAILED yields the revoked code.
const RefuseRank kRefuseRanks[] = {
    {CERT_CONFIRM_NOT_FIPS_COMPLIANT, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
    {CERT_CONFIRM_REVOKED, CERTIFICATE_ERROR_VERIFY_REVOKED},
    {CERT_CONFIRM_KEY_TOO_SHORT, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
    {CERT_CONFIRM_EXPLICITLY_DISTRUSTED, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
    {CERT_CONFIRM_SIGNATURE_ALGORITHM, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
    {CERT_CONFIRM_SIGNATURE_FAILED, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
    {CERT_CONFIRM_NAME_CHECK_FAILED, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
    {CERT_CONFIRM_POLICY_FAILED, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
};
// Malformed and pin bits are left out because GetStatusCodeFromConfirmReasons tests them after
// this table, below every ranked refuse bit.
constexpr unsigned int kRankedRefuseMask = CERT_CONFIRM_REFUSE_MASK & ~(CERT_CONFIRM_MALFORMED | CERT_CONFIRM_PIN_FAILED);
// Detail lines of a certificate in the search's debug lines.
constexpr unsigned int kSearchDetailMask = 0x9DF;
// Longest fingerprint text that fits a CERT_HASH.
constexpr size_t kMaxThumbprintDigits = 2 * sizeof(CERT_HASH::hash);

// Equal texts of fixed-size fields, each ending at its first NUL or the field's end.
template <size_t N>
bool sameField(const char (&first)[N], const char (&second)[N])
{
    // strnlen stops at N, so a field with no NUL compares all N bytes and is never read past its
    // end.
    size_t length = strnlen(first, N);
    return length == strnlen(second, N) && memcmp(first, second, length) == 0;
}

// Clamps the stored length to the array size so memcmp never reads past the hash array, even when
// the length field claims more.
uint32_t usableHashLength(const CERT_HASH& hash)
{
    return std::min<uint32_t>(hash.length, sizeof(hash.hash));
}

// Reasons that GetFIPSReasonStrings reports.
constexpr unsigned int kFipsReasonMask =
    CERT_CONFIRM_NOT_FIPS_COMPLIANT | CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_KEY_TOO_SHORT;

}  // namespace

// Built once during static initialisation from the function-local table in
// createCertErrorStringMap.
const std::map<unsigned int, std::string> CCertStore::sm_certErrorStringMap = CCertStore::createCertErrorStringMap();

// Revocation checking starts off.
CCertStore::CCertStore(unsigned int storeType) : m_storeType(storeType), m_revocationFlag(false) {}

namespace {

// DER of a decoded certificate for the DER forms of the parsed operations.
bool parsedToDer(X509* x509, std::vector<unsigned char>& der)
{
    // i2d_X509 with a null output only measures; a null certificate counts as length 0 and fails.
    const int length = x509 != nullptr ? i2d_X509(x509, nullptr) : 0;
    if (length <= 0) {
        return false;
    }
    der.resize(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    // The second call writes through cursor, which it advances; the conversion succeeds only when
    // it writes exactly the measured length.
    return i2d_X509(x509, &cursor) == length;
}

}  // namespace

// On a failed conversion the output is nulled, so the caller never keeps a stale pointer.
unsigned long CCertStore::OpenParsedCertificate(X509* x509, CCertificate*& certificate)
{
    std::vector<unsigned char> der;
    if (!parsedToDer(x509, der)) {
        certificate = nullptr;
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), certificate);
}

// Same conversion as OpenParsedCertificate, then the DER form adds the certificate.
unsigned long CCertStore::AddParsedVerificationCertificate(X509* x509)
{
    std::vector<unsigned char> der;
    if (!parsedToDer(x509, der)) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return AddVerificationCertificate(static_cast<unsigned int>(der.size()), der.data());
}

// Every argument except the certificate passes unchanged to the DER verification.
unsigned long CCertStore::VerifyParsedServerCertificate(X509* x509, eCertContextID context, const char* hostName,
                                                        unsigned int& confirmReasons,
                                                        eCertVerifyRevocationType revocation, bool allowConfirm)
{
    std::vector<unsigned char> der;
    if (!parsedToDer(x509, der)) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), context, hostName,
                                   confirmReasons, revocation, allowConfirm);
}

CCertStore::~CCertStore() = default;

unsigned long CCertStore::GetSystemCertRevocationFlag(bool& flag)
{
    // No system revocation setting is known here, so the flag is false and the call succeeds.
    flag = false;
    return 0;
}

void CCertStore::SetCertificatePinList(const std::list<std::string>& pins)
{
    m_certificatePinList.clear();
    // Copying through c_str keeps each pin only up to its first NUL character.
    for (const std::string& pin : pins)
        m_certificatePinList.push_back(std::string(pin.c_str()));
}

// Zero length or null DER is refused; identical DER already in the list returns success without a
// second copy.
unsigned long CCertStore::addVerificationCert(std::list<CERT_ODO>& certificates, unsigned int length,
                                              const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    for (const CERT_ODO& record : certificates) {
        // Lengths are compared first, so std::equal never runs past the stored bytes of a shorter
        // record.
        if (record.length == length && std::equal(der, der + length, record.der.begin())) {
            return 0;
        }
    }
    CERT_ODO record;
    record.length = length;
    record.der.assign(der, der + length);
    certificates.push_back(std::move(record));
    return 0;
}

size_t CCertStore::FreeCertList(std::list<CCertificate*>& certificates) const
{
    // The count includes null entries; the list is empty afterwards.
    size_t count = certificates.size();
    for (CCertificate* certificate : certificates)
        delete certificate;
    certificates.clear();
    return count;
}

// One English text per confirm-reason bit, looked up by GetConfirmReasonStrings.
const std::map<unsigned int, std::string>& CCertStore::createCertErrorStringMap()
{
    static const std::map<unsigned int, std::string> texts = {
        {CERT_CONFIRM_EXPIRED, "Certificate has expired."},
        {CERT_CONFIRM_NAME_MISMATCH, "Certificate does not match the server name."},
        {CERT_CONFIRM_UNTRUSTED_SOURCE, "Certificate is from an untrusted source."},
        {CERT_CONFIRM_REVOKED, "Certificate has been revoked."},
        {CERT_CONFIRM_NOT_FIPS_COMPLIANT, "Certificate is not compliant with FIPS policy."},
        {CERT_CONFIRM_MALFORMED, "Certificate is malformed."},
        {CERT_CONFIRM_WRONG_PURPOSE, "Certificate is not identified for this purpose."},
        {CERT_CONFIRM_NOT_YET_VALID, "Certificate is not yet valid."},
        {CERT_CONFIRM_INVALID_DATE, "Certificate has an invalid date."},
        {CERT_CONFIRM_EXPLICITLY_DISTRUSTED, "Certificate is explicitly distrusted."},
        {CERT_CONFIRM_PIN_FAILED, "Certificate pin verification failed."},
        {CERT_CONFIRM_NO_REVOCATION_INFO,
         "Certificate cannot be verified, unable to retrieve revocation information for certificate."},
        {CERT_CONFIRM_OCSP_UNAVAILABLE, "Certificate cannot be verified, OCSP service is unavailable."},
        {CERT_CONFIRM_OCSP_INVALID_REQUEST, "Certificate cannot be verified, invalid OCSP request."},
        {CERT_CONFIRM_OCSP_INVALID_RESPONDER, "Certificate cannot be verified, source responder is invalid."},
        {CERT_CONFIRM_ISSUER_NOT_FOUND, "Certificate cannot be verified, signer or issuer CA not found."},
        {CERT_CONFIRM_OCSP_UNTRUSTED, "Certificate cannot be verified, OCSP response was untrusted."},
        {CERT_CONFIRM_OCSP_CLIENT_CANNOT_VALIDATE,
         "Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation."},
    };
    return texts;
}

unsigned int CCertStore::GetConfirmReasonFromStatusCode(long statusCode)
{
    // Codes are compared as 32-bit values, so a sign-extended long still matches its constant.
    switch (static_cast<uint32_t>(statusCode)) {
    case 0:
        return 0;
    case CERTIFICATE_ERROR_VERIFY_REVOKED:
        return CERT_CONFIRM_REVOKED;
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_BUILD_CHAIN_FAILED:
        return CERT_CONFIRM_UNTRUSTED_SOURCE;
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND:
        return CERT_CONFIRM_NAME_MISMATCH;
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
        return CERT_CONFIRM_WRONG_PURPOSE;
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        return CERT_CONFIRM_NOT_FIPS_COMPLIANT;
    case CERTIFICATE_ERROR_EXPIRED:
        return CERT_CONFIRM_EXPIRED;
    case CERTIFICATE_ERROR_NOT_VALID_YET:
        return CERT_CONFIRM_NOT_YET_VALID;
    case CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        return CERT_CONFIRM_PIN_FAILED;
    case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
        return CERT_CONFIRM_OCSP_UNAVAILABLE;
    case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
        return CERT_CONFIRM_OCSP_INVALID_REQUEST;
    case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
        return CERT_CONFIRM_NO_REVOCATION_INFO;
    case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
        return CERT_CONFIRM_OCSP_INVALID_RESPONDER;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
        return CERT_CONFIRM_ISSUER_NOT_FOUND;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
        return CERT_CONFIRM_OCSP_UNTRUSTED;
    case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR:
        return CERT_CONFIRM_OCSP_CLIENT_CANNOT_VALIDATE;
    default:
        // An unknown failure must never read as success.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "CCertStore::GetConfirmReasonFromStatusCode: no reason for 0x%08lX",
                      static_cast<unsigned long>(statusCode));
        return CERT_CONFIRM_FAILED;
    }
}

// Priority: ranked refuse bits in table order, then malformed, pin failure, any ask-user bit, then
// any other set bit as a generic failure; zero gives 0. MALFORMED plus PIN_FAILED skips the table
// and returns the malformed code.
unsigned long CCertStore::GetStatusCodeFromConfirmReasons(unsigned int confirmReasons)
{
    if (confirmReasons & kRankedRefuseMask) {
        for (const RefuseRank& rank : kRefuseRanks) {
            if (confirmReasons & rank.bit)
                return rank.code;
        }
    }
    if (confirmReasons & CERT_CONFIRM_MALFORMED)
        return CERTIFICATE_ERROR_VERIFY_MALFORMED;
    if (confirmReasons & CERT_CONFIRM_PIN_FAILED)
        return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    if (confirmReasons & CERT_CONFIRM_ASK_USER_MASK)
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    if (confirmReasons != 0)
        return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
    return 0;
}

// Each set bit is looked up in the text map in bit order. Untranslated texts are returned only
// when that lookup succeeded and translate is false; otherwise each text goes through
// UITranslator.
std::list<std::string> CCertStore::GetConfirmReasonStrings(unsigned int confirmReasons, bool translate)
{
    CTranslateFromMap<unsigned int, std::string> map(sm_certErrorStringMap);
    CBitmapData<unsigned int> bits(confirmReasons);
    std::list<std::string> texts;
    unsigned long rc = map.Translate(bits.begin(), bits.end(), std::back_inserter(texts));
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTranslateFromMap::Translate", rc);
    if (rc == 0 && !translate)
        return texts;

    std::list<std::string> translated;
    for (const std::string& text : texts)
        translated.push_back(UITranslator::Translate(text));
    return translated;
}

std::list<std::string> CCertStore::GetFIPSReasonStrings(unsigned int confirmReasons)
{
    // Only the FIPS-related bits are kept, and the texts are always translated.
    return GetConfirmReasonStrings(confirmReasons & kFipsReasonMask, true);
}

void CCertStore::LogConfirmReasonStrings(unsigned int confirmReasons, bool translate)
{
    // No reasons logs the success message instead of an empty list.
    if (confirmReasons == 0) {
        CAppLog::LogMessage(MID_QVNCOMMONCRYPT_I_SERVER_CERT_SUCCESS);
        return;
    }
    // The text starts with a newline, then one tab-indented line per reason.
    std::string text = "\n";
    for (const std::string& reason : GetConfirmReasonStrings(confirmReasons, translate))
        text += "\t" + reason + "\n";
    CAppLog::LogMessage(MID_QVNCOMMONCRYPT_I_SERVER_CERT_ERRORS, text.c_str());
}

unsigned long CCertStore::enumerateClientCertificates(std::list<CCertificate*>& candidates)
{
    // On failure anything already enumerated is freed, leaving the list empty.
    unsigned long rc = Enumerate(CERT_TYPE_CLIENT, candidates);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "Enumerate", rc);
        FreeCertList(candidates);
    }
    return rc;
}

// At least one criterion is required. Kept certificates move into result: full matches go to the
// front, certificates missing a usage extension the filter tolerates go to the back. The return is
// 0 when any certificate was kept, even if a later one failed; otherwise it is the last
// candidate's code, which can be 0 when every candidate was dropped.
unsigned long CCertStore::GetCertificates(CERT_ENTRY* filter, CCertNameList* issuers,
                                          std::list<CCertificate*>& result)
{
    if (filter == nullptr && issuers == nullptr)
        return CERTSTORE_ERROR_BAD_PARAMETER;

    std::list<CCertificate*> candidates;
    unsigned long rc = enumerateClientCertificates(candidates);
    if (rc != 0)
        return rc;

    bool keptAny = false;
    std::list<CCertificate*>::iterator it = candidates.begin();
    while (it != candidates.end()) {
        CCertificate* candidate = *it;
        // Each candidate starts clean, so a code from an earlier candidate is not reused.
        rc = 0;
        if (candidate == nullptr) {
            rc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }

        bool fullMatch = true;
        bool drop = false;
        if (filter != nullptr) {
            CERT_ENTRY* entry = nullptr;
            rc = candidate->GetEntry(entry);
            // The entry from GetEntry is owned here and freed on every path, including the breaks.
            std::unique_ptr<CERT_ENTRY> own(entry);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetEntry", rc);
                break;
            }
            if (!own) {
                rc = CERTSTORE_ERROR_NULL_POINTER;
                break;
            }
            // Detail text is built only when a log line needs it.
            auto details = [candidate]() { return candidate->ToString(kSearchDetailMask); };

            // Usage checks: a missing extension the filter tolerates only lowers the rank.
            auto checkUsage = [&](unsigned long code, unsigned long notFoundCode, bool onlyWithExtension,
                                  const char* noExtensionLine, const char* mismatchLine) {
                // A NOT_FOUND code when the filter does not insist on the extension keeps the
                // certificate at lower rank; any other failure drops it and logs the line matching
                // the code.
                rc = code;
                if (rc == notFoundCode && !onlyWithExtension) {
                    fullMatch = false;
                } else if (rc != 0) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s%s", rc == notFoundCode ? noExtensionLine : mismatchLine,
                                  details().c_str());
                    drop = true;
                }
            };
            // Rule checks log their verdict either way.
            auto checkRule = [&](unsigned long code, const char* rule) {
                // The verdict is logged whether the rule matched or not, and drop follows its
                // result.
                rc = code;
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate %s criteria: %s\n\nCertificate details:\n%s",
                              rc != 0 ? "does not match" : "matches", rule, details().c_str());
                drop = rc != 0;
            };

            // An empty filter field skips its check; each later check runs only while the
            // certificate is still kept.
            if (filter->keyUsageFilter[0] != '\0')
                checkUsage(candidate->VerifyKeyUsage(filter->keyUsageFilter),
                           CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND, filter->matchOnlyWithKeyUsage,
                           "Ignoring client certificate because it does not have KU extension. "
                           "Certificate details:\n ",
                           "Ignoring client certificate because it does not contain the required KU extension. "
                           "Certificate details:\n");
            if (!drop && filter->extKeyUsageFilter[0] != '\0')
                checkUsage(candidate->VerifyExtKeyUsage(filter->extKeyUsageFilter),
                           CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, filter->matchOnlyWithExtKeyUsage,
                           "Ignoring client certificate because it does not have EKU extension. "
                           "Certificate details:\n",
                           "Ignoring client certificate because it does not contain the required EKU extension. "
                           "Certificate details:\n");
            if (!drop && filter->distNameFilter[0] != '\0')
                checkRule(candidate->VerifyDistName(filter->distNameFilter), filter->distNameFilter);
            if (!drop && filter->templateIdFilter[0] != '\0')
                checkRule(candidate->VerifyTemplateIdentifier(filter->templateIdFilter), filter->templateIdFilter);
            // A mismatch of hash or names drops the certificate without changing rc.
            if (!drop && !compareCertEntry(*filter, *own))
                drop = true;
        }

        if (!drop && issuers != nullptr) {
            rc = certFromIssuerList(candidate, issuers);
            // A store that cannot build chains does not hide certificates.
            drop = rc == CERTSTORE_ERROR_CERT_NOT_FOUND;
        }

        if (drop) {
            ++it;
            continue;
        }
        if (fullMatch)
            result.push_front(candidate);
        else
            result.push_back(candidate);
        keptAny = true;
        // Erasing hands ownership to result, so the final FreeCertList deletes only dropped or
        // unvisited certificates.
        it = candidates.erase(it);
    }

    FreeCertList(candidates);
    return keptAny ? 0 : rc;
}

// Returns the first certificate GetCertificates keeps, which is a full match whenever one exists;
// the caller owns it.
unsigned long CCertStore::OpenCertificate(CERT_ENTRY* filter, CCertificate*& certificate)
{
    if (filter == nullptr)
        return CERTSTORE_ERROR_BAD_PARAMETER;

    std::list<CCertificate*> found;
    unsigned long rc = GetCertificates(filter, nullptr, found);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetCertifcates", rc);
        FreeCertList(found);
        return rc;
    }
    // GetCertificates returns 0 with an empty list when nothing was kept and no error occurred.
    if (found.empty())
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    certificate = found.front();
    found.pop_front();
    FreeCertList(found);
    return 0;
}

// Fingerprints each client certificate with the requested algorithm and takes the first exact
// match. A null entry or a fingerprint error ends the search and gives CERT_NOT_FOUND.
unsigned long CCertStore::OpenCertificate(CERT_HASH* hash, CCertificate*& certificate)
{
    if (hash == nullptr)
        return CERTSTORE_ERROR_BAD_PARAMETER;

    std::list<CCertificate*> candidates;
    unsigned long rc = enumerateClientCertificates(candidates);
    if (rc != 0)
        return rc;

    bool found = false;
    for (std::list<CCertificate*>::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        if (*it == nullptr)
            break;
        CERT_HASH fingerprint = {};
        rc = (*it)->GetFingerprint(fingerprint, hash->hashAlg);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetHash", rc);
            break;
        }
        if (compareCertHash(fingerprint, *hash)) {
            certificate = *it;
            // Removed before the list is freed so the returned certificate is not deleted.
            candidates.erase(it);
            found = true;
            break;
        }
    }
    FreeCertList(candidates);
    return found ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

unsigned long CCertStore::OpenCertificate(std::string thumbprint, CCertificate*& certificate, eHashAlg algorithm)
{
    // An odd digit count drops the last digit: "ABC" is read as the two digits "AB", one byte.
    size_t digits = thumbprint.size() & ~static_cast<size_t>(1);
    if (thumbprint.empty() || digits > kMaxThumbprintDigits)
        return CERTSTORE_ERROR_BAD_PARAMETER;

    CERT_HASH hash = {};
    unsigned int capacity = sizeof(hash.hash);
    unsigned long rc = CBinHex::hex2bin(thumbprint.data(), static_cast<unsigned int>(digits), hash.hash, capacity);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CBinHex::hex2bin", rc);
        return rc;
    }
    // The hash length is whatever capacity holds after hex2bin.
    hash.length = capacity;
    hash.hashAlg = algorithm;
    rc = OpenCertificate(&hash, certificate);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertStore::OpenCertificate", rc);
        return rc;
    }
    return 0;
}

// A filter hash rejects only when algorithm and length match the candidate's and the bytes differ;
// a different algorithm or length passes. Non-empty name fields must match exactly.
bool CCertStore::compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& candidate)
{
    // Only a filter hash of the candidate's algorithm and length can reject.
    if (filter.hash.hashAlg != HASH_ALG_NONE && filter.hash.hashAlg == candidate.hash.hashAlg &&
        filter.hash.length == candidate.hash.length &&
        memcmp(filter.hash.hash, candidate.hash.hash, usableHashLength(filter.hash)) != 0)
        return false;
    if (filter.commonName[0] != '\0' && !sameField(filter.commonName, candidate.commonName))
        return false;
    if (filter.subjectName[0] != '\0' && !sameField(filter.subjectName, candidate.subjectName))
        return false;
    return true;
}

// Equal only when algorithm, length and the usable hash bytes all match.
bool CCertStore::compareCertHash(const CERT_HASH& first, const CERT_HASH& second)
{
    return first.hashAlg == second.hashAlg && first.length == second.length &&
           memcmp(first.hash, second.hash, usableHashLength(first)) == 0;
}

// Builds the certificate's chain and checks each member's issuer name against the list. FindName
// returning 0 counts as found and gives 0; no match gives CERT_NOT_FOUND, a null member gives
// NULL_POINTER, and the chain is freed in all cases.
unsigned long CCertStore::certFromIssuerList(CCertificate* certificate, CCertNameList* issuers)
{
    if (certificate == nullptr || issuers == nullptr)
        return CERTSTORE_ERROR_BAD_PARAMETER;

    std::list<CCertificate*> chain;
    unsigned long rc = GetCertChain(certificate, chain);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertStore::GetCertChain", rc);
        FreeCertList(chain);
        return rc;
    }

    rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (CCertificate* member : chain) {
        if (member == nullptr) {
            rc = CERTSTORE_ERROR_NULL_POINTER;
            break;
        }
        CCertDistName* issuer = nullptr;
        unsigned long nameRc = member->GetIssuerDistName(issuer);
        // The issuer name is owned here and freed each iteration, also on break.
        std::unique_ptr<CCertDistName> issuerHolder(issuer);
        if (nameRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::GetIssuerDistName", nameRc);
            rc = nameRc;
            break;
        }
        if (issuers->FindName(issuer) == 0) {
            rc = 0;
            break;
        }
    }
    FreeCertList(chain);
    return rc;
}
