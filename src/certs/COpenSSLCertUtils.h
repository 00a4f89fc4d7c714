// Static toolbox for OpenSSL certificates: name attributes and texts, DER
// conversions, issuer chains, key usages, validity dates and a small UTC
// calendar, OCSP addresses, the PKCS#12 key attribute rewrite, and the
// signature primitives (digest mapping, DigestInfo and RSA padding, ECDSA
// signature forms, key sizes, SubjectPublicKeyInfo).
//
// No state; every operation may be called from any thread. Codes are those
// of the CERTIFICATE_ module, 0 on success; objects and arrays handed out
// belong to the caller. Output vectors are emptied before they are filled.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "CertificateTypes.h"

class CCertificate;
class COpenSSLCertificate;

class COpenSSLCertUtils {
public:
    // Print flags every caller uses for whole names (RFC 2253 escaping, ", " between RDNs).
    static const unsigned long NAME_PRINT_FLAGS = ASN1_STRFLGS_RFC2253 | ASN1_STRFLGS_ESC_QUOTE | XN_FLAG_SEP_CPLUS_SPC;

    // --- Names ---
    // Next entry of type nid after index position (-1: from the start) as
    // UTF-8; position becomes its index. CERTIFICATE_ERROR_NO_SUCH_ENTRY
    // (not logged) when none follows.
    static unsigned long GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value, int& position);
    // Every value of type nid in name order; NO_SUCH_ENTRY when there is none.
    static unsigned long GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values);
    // The same on the certificate's subject.
    static unsigned long GetDistNameListByNID(const X509* certificate, int nid, std::list<std::string>& values);
    // The subject's commonName values.
    static unsigned long GetCNList(const X509* certificate, std::list<std::string>& names);
    // The name printed in one line with the given flags.
    static unsigned long GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text);
    // A DER name printed with NAME_PRINT_FLAGS.
    static unsigned long GetX509NameString(unsigned int length, const unsigned char* der, std::string& text);

    // --- DER ---
    // Decodes into the caller's freshly allocated X509 (X509_new). A failed
    // decode leaves that object alive and unchanged: CERTIFICATE_ERROR_PROVIDER_ERROR.
    static unsigned long GetX509FromDER(unsigned int length, const unsigned char* der, X509* certificate);
    // DER of the certificate in a new array freed by the caller with delete[].
    static unsigned long GetDERFromX509(X509* certificate, unsigned int& length, unsigned char*& der);

    // --- Certificate objects ---
    // Decodes a new DER copy of certificate into the caller's X509 (X509_new).
    static unsigned long GetX509(CCertificate* certificate, X509*& target);
    // A new COpenSSLCertificate opened from der, stored in certificate before
    // anything can fail; the caller deletes it, also after a failure.
    static unsigned long GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                               COpenSSLCertificate*& certificate);
    // X509_cmp of the two held certificates (0 when equal); -2 for a null
    // object or one without a certificate.
    static int CompareX509(COpenSSLCertificate* a, COpenSSLCertificate* b);
    // 0 when the certificate's subjectAltName DNS names and IP addresses, or
    // without those its commonNames, name the server; VERIFY_NAME_FAILED when
    // not; BAD_PARAMETER for a null certificate or an empty server name.
    static unsigned long VerifyCertName(const X509* certificate, const std::string& serverName);

    // --- Stacks and chains ---
    static unsigned long CreateX509Stack(STACK_OF(X509)*& stack);
    // Pushes every DER that decodes; the others are skipped.
    static unsigned long AddToX509Stack(std::list<std::vector<unsigned char>> ders, STACK_OF(X509)* stack);
    // Frees the stack and its certificates; stack becomes null.
    static void FreeX509Stack(STACK_OF(X509)*& stack);
    // First candidate that issued certificate (not copied), or null.
    static X509* FindIssuer(STACK_OF(X509)* candidates, X509* certificate);
    // Pushes copies of certificate and its issuers found among candidates onto
    // chain, leaf first, up to a self-issued one, a missing issuer or an
    // issuer already in the chain.
    static unsigned long GetCertChain(X509* certificate, STACK_OF(X509)* candidates, STACK_OF(X509)*& chain);
    // Self-issued as X509_check_issued decides; the signature is not verified.
    static unsigned long IsSelfSigned(X509* certificate, bool& selfSigned);

    // --- Key usages ---
    // Key-usage bits: first octet low byte, second octet next byte (0x8000 decipherOnly).
    static unsigned long GetKUFromCert(const X509* certificate, unsigned long& usage);
    // Extended key usages as dotted identifiers in extension order;
    // CERTIFICATE_ERROR_NO_SUCH_ENTRY (not logged) without the extension.
    static unsigned long GetEKUFromCert(const X509* certificate, std::list<std::string>& usages);
    // The certificate against a key-usage filter.
    static unsigned long VerifyKeyUsage(const X509* certificate, std::string filter);
    // The certificate against an extended-key-usage filter, all or one of its entries.
    static unsigned long VerifyExtKeyUsage(const X509* certificate, std::string filter, bool matchAll);

    // --- Dates and time ---
    // 0 within the validity period; NOT_VALID_YET, EXPIRED or INVALID_TIMESTAMP.
    static unsigned long VerifyCertDate(const X509* certificate);
    // X509_cmp_time of time against reference (null: now); 0 for a null time.
    static int CompareTime(const ASN1_TIME* time, long* reference);
    // UTCTime or GeneralizedTime to seconds since 1970; 0 when unreadable.
    static long long ASN1_UTCTIME_get(const ASN1_TIME* time);
    // Broken-down UTC time to seconds since 1970; -1 for null or a month out
    // of range, 0 for years before 1970. Fields are not normalised.
    static long long TimeGM(tm* time);
    // Seconds (null or negative: 0) to broken-down UTC time, in storage of
    // the calling thread that the next call overwrites.
    static tm* GMTime(long long* seconds);
    // Appends the OCSP responder addresses; OCSP_RESPONDER_NOT_FOUND when none.
    static unsigned long GetOCSPExtensions(X509* certificate, std::list<std::string>& urls);

    // --- PKCS#12 ---
    // Rebuilds the container (same password) with a Microsoft CSP-name
    // attribute on its private key.
    static unsigned long ChangeCSPName(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                       const std::string& cspName, std::vector<unsigned char>& result);

    // --- Signature primitives ---
    // OpenSSL NID of the digest for the key type; -1 (logged) for none.
    static int HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType);
    // OpenSSL's digest object (owned by OpenSSL), null for none.
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType);
    // What PKCS#1 v1.5 signs: the DER DigestInfo, or the 36 bytes as they are for MD5-SHA1.
    static unsigned long GetX509SIGFromHashInfo(unsigned long length, const unsigned char* digest, eHashAlg algorithm,
                                                std::vector<unsigned char>& encoded);
    // Replaces the digest in data by the block of the key's size that a raw
    // RSA operation signs (PKCS#1 v1.5 type 1 or EMSA-PSS with a digest-sized
    // salt). data keeps the digest when the failure comes before padding.
    static unsigned long AddRSAPaddingToDigest(std::vector<unsigned char>& data, EVP_PKEY* key, eHashAlg algorithm,
                                               eRSAPaddingType padding);
    // Cuts or zero-extends the digest to the length for a 256, 384 or 521-bit key.
    static unsigned long AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits,
                                           eHashAlg algorithm);
    // r || s (two equal halves) to the DER ECDSA-Sig-Value.
    static unsigned long GetECDSASigFromRawSig(const std::vector<unsigned char>& raw, std::vector<unsigned char>& der);
    // DER ECDSA-Sig-Value to r || s, each n bytes for the key size.
    static unsigned long GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                               std::vector<unsigned char>& raw);
    // Digest NID of an RSA or ECDSA signature algorithm with SHA-1 or SHA-2 (not SHA-224).
    static unsigned long GetDigestNidFromSigAlgNid(int signatureNid, int& digestNid);
    // The digest of the certificate's signature algorithm (owned by OpenSSL).
    static unsigned long GetDigest(const X509* certificate, const EVP_MD*& digest);
    // 0 when that digest's NID is in allowed, else VERIFY_SIGNATURE_ALGORITHM_FAILED.
    static unsigned long VerifyDigest(const X509* certificate, std::list<int> allowed);
    // RSA modulus length in bytes; BAD_KEYTYPE for other keys.
    static unsigned long GetModulusSize(const X509* certificate, unsigned int& size);
    // RSA keys shorter than minimumBits fail with VERIFY_KEYSIZE_FAILED; other keys pass.
    static unsigned long VerifyKeySize(const X509* certificate, unsigned int minimumBits);
    // DER SubjectPublicKeyInfo of an RSA or elliptic-curve key.
    static unsigned long GetSubjectPublicKeyInfo(X509* certificate, std::vector<unsigned char>& info);
};
