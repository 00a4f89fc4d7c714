// Static code signing. Here a file's code signature is a detached CMS
// signature (DER) in "<file>.sig": signed data over the file's bytes by a
// certificate that chains to the product's own signing root, with the
// signing time (signingTime) and the signing identifier (the PKCS#9
// unstructuredName attribute) as signed attributes. A file without one is
// refused as unsigned.
#pragma once

#include <openssl/x509.h>

#include <cstdint>

#include "CFBase.h"
#include "CFDictionary.h"
#include "CFURL.h"

typedef int32_t OSStatus;
typedef uint32_t SecCSFlags;

struct __SecCode;
typedef const __SecCode* SecStaticCodeRef;
struct __SecRequirement;
typedef __SecRequirement* SecRequirementRef;

enum : SecCSFlags {
    kSecCSDefaultFlags = 0,
    kSecCSInternalInformation = 1,
    kSecCSSigningInformation = 2,
    kSecCSRequirementInformation = 4,
    kSecCSCheckAllArchitectures = 1,
    kSecCSCheckNestedCode = 8,
    kSecCSStrictValidate = 16,
};

enum : OSStatus {
    errSecCSParam = -50,
    errSecCSReqInvalid = -67052,
    errSecCSReqFailed = -67050,
    errSecCSSignatureFailed = -67061,
    errSecCSUnsigned = -67062,
    errSecCSStaticCodeNotFound = -67065,
};

// Keys of the signing information dictionary.
extern const CFStringRef kSecCodeInfoTimestamp;   // CFDate: the signing time
extern const CFStringRef kSecCodeInfoIdentifier;  // CFString: the signing identifier

// Path of the PEM file holding the product's signing root(s); the default is
// under the install root. A non-null path replaces it (tests point it at a
// root made at test time); null restores the default. Not thread-safe with
// running checks.
void SecCodeSetSigningRootPath(const char* path);
const char* SecCodeGetSigningRootPath();
// A new OpenSSL store holding the certificates of the signing-root file, or
// null when it holds none; the caller frees it with X509_STORE_free.
X509_STORE* SecCodeCreateSigningRootStore();

// A code object for the file at `path` (a file URL). errSecCSStaticCodeNotFound
// when the file does not exist; the caller releases the object.
OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode);
// Parses a requirement of the form
//   anchor apple generic [and certificate leaf[subject.OU] = VALUE] [and identifier "ID"]
// ("anchor apple generic" stands for the product's signing root).
// errSecCSReqInvalid for any other text; the caller releases the object.
OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags, SecRequirementRef* requirement);
// 0 when the file's detached signature verifies over its bytes, chains to the
// signing root at the current time and meets the requirement (may be null);
// errSecCSUnsigned without a signature, errSecCSSignatureFailed when it does
// not verify, errSecCSReqFailed when the requirement is not met.
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags, SecRequirementRef requirement);
// A new dictionary with the signing time and identifier found in the
// signature (absent entries are left out); the signature is not verified
// here. errSecCSUnsigned without a readable signature.
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags, CFDictionaryRef* information);
