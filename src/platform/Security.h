// Keychain, trust and key services, here backed by files and OpenSSL.
//
// A keychain is a folder (0700): "certs/<sha1>.der" holds each certificate
// (DER), "keys/<sha1>.p8" the private key (PKCS#8 DER) of the certificate
// whose SHA-1 fingerprint names it, "trust-settings" one line per explicitly
// trusted or distrusted certificate ("<sha1> trust" or "<sha1> deny"). Files
// are 0600, written to a temporary file and renamed, under an flock of
// ".lock". An identity is a certificate with its key file.
//
// The user keychain is "<home>/Library/Keychains/login.keychain", the system
// keychain "<install root>/Library/Keychains/System.keychain" (platform_paths.h).
// There are no token (smart-card) keychains, no keychain locking, no
// access-control lists and no keychain events: those calls answer "not found"
// or do nothing, as each says.
//
// Trust is OpenSSL's chain verification against the anchors (the system CA
// folder, the PEM CA folders "<home>/.quarn/certificates/ca/" and
// "/opt/.quarn/certificates/ca/", and certificates a keychain's trust settings
// trust), with every finding recorded per certificate as the status codes and
// bits below. The code-signing policy has other anchors: the product's
// code-signing root and what the system keychain's trust settings trust.
// Objects are counted with CFRetain/CFRelease.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CFArray.h"
#include "CFBase.h"
#include "CFData.h"
#include "CFDictionary.h"
#include "CFError.h"
#include "CFNumber.h"
#include "CFString.h"

typedef int32_t OSStatus;

// Result codes of the keychain calls.
enum : OSStatus {
    errSecSuccess = 0,
    errSecUnimplemented = -4,
    errSecParam = -50,
    errSecAllocate = -108,
    errSecNoSuchKeychain = -25294,
    errSecAuthFailed = -25293,          // wrong PKCS#12 password
    errSecDuplicateItem = -25299,
    errSecItemNotFound = -25300,
    errSecNoDefaultKeychain = -25307,
    errSecPolicyNotFound = -25241,
    errSecUnknownFormat = -25257,
    errSecDecode = -26275,
    errSecIO = -36,
};

// ---- CSSM stand-ins: module start-up only has to succeed --------------------

typedef int32_t CSSM_RETURN;
typedef uint32_t CSSM_MODULE_HANDLE;
typedef uint32_t uint32;
typedef uint32_t CSSM_SERVICE_TYPE;
typedef uint32_t CSSM_KEY_HIERARCHY;
typedef uint32_t CSSM_PRIVILEGE_SCOPE;
typedef uint32_t CSSM_PVC_MODE;
typedef uint32_t CSSM_ATTACH_FLAGS;

struct CSSM_VERSION {
    uint32_t Major;
    uint32_t Minor;
};
struct CSSM_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
struct CSSM_SUBSERVICE_UID {
    CSSM_GUID Guid;
    CSSM_VERSION Version;
    uint32_t SubserviceId;
    CSSM_SERVICE_TYPE SubserviceType;
};
typedef void* (*CSSM_MALLOC)(uint32_t size, void* ref);
typedef void (*CSSM_FREE)(void* p, void* ref);
typedef void* (*CSSM_REALLOC)(void* p, uint32_t size, void* ref);
typedef void* (*CSSM_CALLOC)(uint32_t count, uint32_t size, void* ref);
struct CSSM_API_MEMORY_FUNCS {
    CSSM_MALLOC malloc_func;
    CSSM_FREE free_func;
    CSSM_REALLOC realloc_func;
    CSSM_CALLOC calloc_func;
    void* AllocRef;
};
struct CSSM_DATA {
    size_t Length;
    uint8_t* Data;
};
typedef CSSM_DATA CSSM_OID;

enum : CSSM_RETURN {
    CSSMERR_CSSM_NOT_INITIALIZED = 0x1001,
    CSSMERR_CSSM_INVALID_ADDIN_HANDLE = 0x1101,
};
enum : uint32_t { CSSM_SERVICE_CSP = 2, CSSM_SERVICE_CL = 8 };
enum : uint32_t { CSSM_PRIVILEGE_SCOPE_PROCESS = 1, CSSM_KEY_HIERARCHY_NONE = 0, CSSM_PVC_NONE = 0 };

extern const CSSM_GUID gGuidAppleX509CL;
extern const CSSM_GUID gGuidAppleCSP;

// Counts the start-ups; nothing else to start here.
CSSM_RETURN CSSM_Init(const CSSM_VERSION* version, CSSM_PRIVILEGE_SCOPE scope, const CSSM_GUID* callerGuid,
                      CSSM_KEY_HIERARCHY keyHierarchy, CSSM_PVC_MODE* pvcPolicy, const void* reserved);
// Ends one start-up; CSSMERR_CSSM_NOT_INITIALIZED without one.
CSSM_RETURN CSSM_Terminate(void);
// Loading a known module always succeeds; an unknown GUID gives CSSMERR_CSSM_INVALID_ADDIN_HANDLE.
CSSM_RETURN CSSM_ModuleLoad(const CSSM_GUID* moduleGuid, CSSM_KEY_HIERARCHY keyHierarchy, void* eventHandler,
                            void* appNotifyCallbackCtx);
// Hands out a non-zero handle for a known module (the framework must be initialised).
CSSM_RETURN CSSM_ModuleAttach(const CSSM_GUID* moduleGuid, const CSSM_VERSION* version,
                              const CSSM_API_MEMORY_FUNCS* memoryFuncs, uint32_t subserviceId,
                              CSSM_SERVICE_TYPE subserviceType, CSSM_ATTACH_FLAGS attachFlags,
                              CSSM_KEY_HIERARCHY keyHierarchy, void* functionTable, uint32_t numFunctionTable,
                              const void* reserved, CSSM_MODULE_HANDLE* newModuleHandle);
// The sub-service of an attached handle; CSSMERR_CSSM_INVALID_ADDIN_HANDLE otherwise.
CSSM_RETURN CSSM_GetSubserviceUIDFromHandle(CSSM_MODULE_HANDLE handle, CSSM_SUBSERVICE_UID* uid);
// Forgets an attached handle; CSSMERR_CSSM_INVALID_ADDIN_HANDLE for 0 or an unknown one.
CSSM_RETURN CSSM_ModuleDetach(CSSM_MODULE_HANDLE handle);
// Always succeeds for a known module.
CSSM_RETURN CSSM_ModuleUnload(const CSSM_GUID* moduleGuid, void* eventHandler, void* appNotifyCallbackCtx);
// Prints "<where>: <code text>" on the standard error stream.
void cssmPerror(const char* where, CSSM_RETURN error);

// ---- Objects -----------------------------------------------------------------

struct __SecKeychain;
typedef __SecKeychain* SecKeychainRef;
struct __SecCertificate;
typedef __SecCertificate* SecCertificateRef;
struct __SecIdentity;
typedef __SecIdentity* SecIdentityRef;
struct __SecKey;
typedef __SecKey* SecKeyRef;
struct __SecPolicy;
typedef __SecPolicy* SecPolicyRef;
struct __SecTrust;
typedef __SecTrust* SecTrustRef;
struct __SecPolicySearch;
typedef __SecPolicySearch* SecPolicySearchRef;
struct __SecKeychainSearch;
typedef __SecKeychainSearch* SecKeychainSearchRef;
typedef CFTypeRef SecKeychainItemRef;
typedef struct SecKeychainAttributeList SecKeychainAttributeList;

CFTypeID SecCertificateGetTypeID(void);
CFTypeID SecIdentityGetTypeID(void);

// ---- Keychains -----------------------------------------------------------------

typedef uint32_t SecPreferencesDomain;
enum : SecPreferencesDomain {
    kSecPreferencesDomainUser = 0,
    kSecPreferencesDomainSystem = 1,
    kSecPreferencesDomainCommon = 2,
    kSecPreferencesDomainDynamic = 3,
};
typedef uint32_t SecKeychainEvent;
typedef uint32_t SecKeychainEventMask;
struct SecKeychainCallbackInfo {
    uint32_t version;
    SecKeychainItemRef item;
    SecKeychainRef keychain;
    int32_t pid;
};
typedef OSStatus (*SecKeychainCallback)(SecKeychainEvent keychainEvent, SecKeychainCallbackInfo* info,
                                        void* context);
typedef uint32_t SecItemClass;
enum : SecItemClass { kSecCertificateItemClass = 0x80001000 };

// Keychain events do not exist here: the callback is accepted and never called.
OSStatus SecKeychainAddCallback(SecKeychainCallback callbackFunction, SecKeychainEventMask eventMask,
                                void* userContext);
// A new array of the domain's keychains: user [login], system [System], dynamic [] (no tokens).
OSStatus SecKeychainCopyDomainSearchList(SecPreferencesDomain domain, CFArrayRef* searchList);
// The user keychain (whether or not its folder exists yet).
OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain);
// Copies the keychain's path (terminated) into pathName; ioPathLength is the
// capacity in and the length out. errSecParam when it does not fit.
OSStatus SecKeychainGetPath(SecKeychainRef keychain, uint32_t* ioPathLength, char* pathName);
// A keychain object for the folder at pathName (created on the first write).
OSStatus SecKeychainOpen(const char* pathName, SecKeychainRef* keychain);

// Query keys and values of SecItemCopyMatching.
extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassIdentity;
extern const CFStringRef kSecReturnRef;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitAll;
extern const CFStringRef kSecAttrAccessGroup;
extern const CFStringRef kSecAttrAccessGroupToken;
extern const CFStringRef kSecMatchSearchList;
// Identities only: a new array of the identities of the search list's
// keychains (default: the user keychain); the token access group finds
// nothing. errSecItemNotFound when there is none.
OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);

// Import formats and item types used by PKCS#12 import.
typedef uint32_t SecExternalFormat;
typedef uint32_t SecExternalItemType;
typedef uint32_t SecItemImportExportFlags;
typedef uint32_t SecKeyImportExportFlags;
enum : SecExternalFormat { kSecFormatUnknown = 0, kSecFormatPKCS12 = 12 };
enum : SecExternalItemType { kSecItemTypeUnknown = 0, kSecItemTypeAggregate = 5 };
enum : uint32_t { SEC_KEY_IMPORT_EXPORT_PARAMS_VERSION = 0 };
struct SecKeyImportExportParameters {
    uint32_t version;
    SecKeyImportExportFlags flags;
    CFTypeRef passphrase;  // CFString
    CFStringRef alertTitle;
    CFStringRef alertPrompt;
    CFTypeRef accessRef;   // access lists do not exist here; ignored
    uint32_t keyUsage;
    uint32_t keyAttributes;
};
// Imports a PKCS#12 container (format 12) into the keychain: the key with its
// certificate as an identity, the other certificates as certificates.
// outItems (may be null) receives a new array: the identity, then the
// certificates. errSecAuthFailed for a wrong password, errSecDuplicateItem
// when the identity's certificate is already there (nothing is written),
// errSecUnknownFormat for other formats, errSecDecode for bad data.
OSStatus SecKeychainItemImport(CFDataRef importedData, CFStringRef fileNameOrExtension,
                               SecExternalFormat* inputFormat, SecExternalItemType* itemType,
                               SecItemImportExportFlags flags, const SecKeyImportExportParameters* keyParams,
                               SecKeychainRef importKeychain, CFArrayRef* outItems);
// Adds the certificate; errSecDuplicateItem when the keychain holds it already.
OSStatus SecCertificateAddToKeychain(SecCertificateRef certificate, SecKeychainRef keychain);
// Deletes a keychain certificate (and its private key, when it has one);
// errSecItemNotFound when it is not (or no longer) there.
OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef);
// A search over the keychain's certificates (item class kSecCertificateItemClass only).
OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef);
// The next certificate of the search (a new reference); errSecItemNotFound at the end.
OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef);

// ---- Certificates and identities ------------------------------------------

// A certificate from DER; null when it does not decode.
SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data);
// A new data object with the DER; null for null.
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
// Points data at the DER held by the certificate (valid while it lives).
OSStatus SecCertificateGetData(SecCertificateRef certificate, CSSM_DATA* data);
// The identity's certificate (a new reference).
OSStatus SecIdentityCopyCertificate(SecIdentityRef identity, SecCertificateRef* certificate);
// The identity's private key read from its key file (a new reference; the
// file bytes are wiped after decoding); errSecItemNotFound when it is gone.
OSStatus SecIdentityCopyPrivateKey(SecIdentityRef identity, SecKeyRef* privateKey);

// ---- Keys --------------------------------------------------------------------

typedef CFStringRef SecKeyAlgorithm;
typedef uint32_t SecKeyOperationType;
enum : SecKeyOperationType { kSecKeyOperationTypeSign = 0 };
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureRaw;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA256;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA384;
extern const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA512;
extern const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA256;
extern const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA384;
extern const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA512;

// Whether the key signs with the algorithm (RSA keys the RSA algorithms, EC
// keys the ECDSA ones); other operations are not offered.
Boolean SecKeyIsAlgorithmSupported(SecKeyRef key, SecKeyOperationType operation, SecKeyAlgorithm algorithm);
// Signs with EVP_PKEY_sign: PKCS#1 v1.5 (DigestInfo added for the SHA
// variants), PSS (salt as long as the digest), raw RSA, or ECDSA (DER
// signature). The digest variants require a digest of that length. Null with
// a new error (OSStatus domain) on failure.
CFDataRef SecKeyCreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef dataToSign, CFErrorRef* error);

// ---- Policies and trust --------------------------------------------------------

extern const CSSM_OID CSSMOID_APPLE_TP_SSL;
extern const CSSM_OID CSSMOID_APPLE_X509_BASIC;
extern const CSSM_OID CSSMOID_APPLE_TP_CODE_SIGNING;
typedef uint32_t CSSM_CERT_TYPE;
enum : CSSM_CERT_TYPE { CSSM_CERT_X_509v3 = 3 };
enum : uint32_t { CSSM_APPLE_TP_SSL_OPTS_VERSION = 1, CSSM_APPLE_TP_SSL_CLIENT = 1 };
struct CSSM_APPLE_TP_SSL_OPTIONS {
    uint32_t Version;
    uint32_t ServerNameLen;
    const char* ServerName;
    uint32_t Flags;
};

// A search for the policy of the OID (TLS server, basic X.509 or code
// signing); errSecPolicyNotFound for another OID.
OSStatus SecPolicySearchCreate(CSSM_CERT_TYPE certType, const CSSM_OID* policyOID, const CSSM_DATA* value,
                               SecPolicySearchRef* searchRef);
// The policy (a new reference) on the first call; errSecPolicyNotFound after.
OSStatus SecPolicySearchCopyNext(SecPolicySearchRef searchRef, SecPolicyRef* policyRef);
// TLS policy only: value is a CSSM_APPLE_TP_SSL_OPTIONS naming the server
// (the host name is then checked); errSecParam otherwise.
OSStatus SecPolicySetValue(SecPolicyRef policyRef, const CSSM_DATA* value);

typedef uint32_t SecTrustResultType;
enum : SecTrustResultType {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,       // anchored by an explicit trust setting
    kSecTrustResultConfirm = 2,       // not produced here
    kSecTrustResultDeny = 3,          // revoked, or distrusted by a trust setting
    kSecTrustResultUnspecified = 4,   // anchored by a CA of the anchor folders
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,  // a finding without a status code of its own (bad signature, ...)
    kSecTrustResultOtherError = 7,
};

// Status codes of the findings (overall and per certificate).
enum : CSSM_RETURN {
    CSSMERR_CSP_UNSUPPORTED_KEY_SIZE = static_cast<CSSM_RETURN>(0x80010918),
    CSSMERR_TP_CERT_EXPIRED = static_cast<CSSM_RETURN>(0x8001210A),
    CSSMERR_TP_CERT_NOT_VALID_YET = static_cast<CSSM_RETURN>(0x8001210B),
    CSSMERR_TP_CERT_REVOKED = static_cast<CSSM_RETURN>(0x8001210C),
    CSSMERR_TP_CERT_SUSPENDED = static_cast<CSSM_RETURN>(0x8001210D),
    CSSMERR_TP_INVALID_ANCHOR_CERT = static_cast<CSSM_RETURN>(0x80012112),
    CSSMERR_TP_INVALID_CERT_AUTHORITY = static_cast<CSSM_RETURN>(0x80012116),
    CSSMERR_TP_NOT_TRUSTED = static_cast<CSSM_RETURN>(0x8001212A),
    // Any finding without a code of its own (a signature that does not verify, ...).
    CSSMERR_TP_VERIFICATION_FAILURE = static_cast<CSSM_RETURN>(0x80012140),
    CSSMERR_APPLETP_HOSTNAME_MISMATCH = static_cast<CSSM_RETURN>(0x80012400),
    CSSMERR_APPLETP_INVALID_KEY_USAGE = static_cast<CSSM_RETURN>(0x80012406),
    CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE = static_cast<CSSM_RETURN>(0x80012407),
    CSSMERR_APPLETP_CRL_EXPIRED = static_cast<CSSM_RETURN>(0x8001240B),
    CSSMERR_APPLETP_CRL_NOT_VALID_YET = static_cast<CSSM_RETURN>(0x8001240C),
    CSSMERR_APPLETP_CRL_NOT_FOUND = static_cast<CSSM_RETURN>(0x8001240D),
    CSSMERR_APPLETP_CRL_NOT_TRUSTED = static_cast<CSSM_RETURN>(0x80012412),
    CSSMERR_APPLETP_SSL_BAD_EXT_KEY_USE = static_cast<CSSM_RETURN>(0x8001241E),
};
// Status bits of one certificate of the built chain.
enum : uint32_t {
    CSSM_CERT_STATUS_EXPIRED = 0x1,
    CSSM_CERT_STATUS_NOT_VALID_YET = 0x2,
    CSSM_CERT_STATUS_IS_IN_INPUT_CERTS = 0x4,
    CSSM_CERT_STATUS_IS_IN_ANCHORS = 0x8,
    CSSM_CERT_STATUS_IS_ROOT = 0x10,  // self-issued, or an anchor: the chain ends in a trusted root
};
typedef uint32_t CSSM_TP_APPLE_CERT_STATUS;
struct CSSM_TP_APPLE_EVIDENCE_INFO {
    CSSM_TP_APPLE_CERT_STATUS StatusBits;
    uint32_t NumStatusCodes;
    CSSM_RETURN* StatusCodes;
    uint32_t Index;
};

// A trust object for certificates (one SecCertificateRef or an array, the
// first being verified, the rest intermediates) under policies (one
// SecPolicyRef or an array; the first counts).
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies, SecTrustRef* trust);
// Evaluates (once); true for results 1 and 4. On false, *error (may be null)
// receives a new error holding the overall status code.
bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error);
// Evaluates (once) and gives the result.
OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result);
// The result of the evaluation; errSecParam before one.
OSStatus SecTrustGetTrustResult(SecTrustRef trust, SecTrustResultType* result);
// The result, the built chain (a new array, leaf first) and per-certificate
// evidence (owned by the trust object, one entry per chain member).
OSStatus SecTrustGetResult(SecTrustRef trust, SecTrustResultType* result, CFArrayRef* certChain,
                           CSSM_TP_APPLE_EVIDENCE_INFO** statusChain);
// The overall status code (0 without a finding); errSecParam before an evaluation.
OSStatus SecTrustGetCssmResultCode(SecTrustRef trust, CSSM_RETURN* resultCode);
// A new text describing a status.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

// ---- Platform seams (not framework calls) ---------------------------------------

// Folder of the system's trusted CA certificates ("/etc/ssl/certs"); tests
// point it at a folder of their own, "" for none; null restores the default.
void SecTrustSetSystemAnchorFolder(const char* folder);
// Test seam: later evaluations keep their chain but report this result and
// overall code, with leafCodes added to the first certificate's codes; a
// null result ends the override.
void SecTrustSetEvaluationOverrideForTest(const SecTrustResultType* result, CSSM_RETURN overall,
                                          const std::vector<CSSM_RETURN>& leafCodes);
// Replaces the keychain folders of a domain's search list (null restores the default).
void SecKeychainSetDomainSearchPathsForTest(SecPreferencesDomain domain, const std::vector<std::string>* paths);
// Records an explicit trust setting for the certificate in the keychain's
// trust-settings file (the certificate is added to the keychain when missing):
// trusted true makes it an anchor, false distrusts it.
OSStatus SecKeychainSetCertificateTrust(SecKeychainRef keychain, SecCertificateRef certificate, bool trusted);
