/*
 * Verifies a file's code signature through the platform Security framework and reads the signing
 * time recorded in it. IsValid builds a code requirement from the signer and expected name and
 * checks the static code against it in checkValidity. It then reads the timestamp with
 * GetTimestamp and compares it with the kill date in checkKillDate. copySecStaticCodeFromPath
 * turns the path into the static-code object both steps need, and getSigningInfo copies the
 * signing-information dictionary from it. Each created Core Foundation object is held in an
 * auto_cfref.
 */
#include "CVerifyFileSignatureMac.h"

#include <string>

#include "CAppLog.h"
#include "CFDate.h"
#include "CFString.h"
#include "CFURL.h"
#include "CVerifyFileSignatureCollective.h"
#include "ReturnCodes.h"
#include "auto_cfref.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_FILE(callee, rc, path) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc), "file (%s)", (path))

unsigned long CVerifyFileSignatureMac::IsValid(const char* path, const char* signer, uint64_t minimumTime,
                                               const char* expectedName, const char* version)
{
    // Unlike the embedded-signature verifier, this one refuses a minimumTime of 0. A caller
    // wanting no time limit here has to pass at least 1.
    if (path == nullptr || minimumTime == 0) {
        LOG_E("Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = checkValidity(path, signer, expectedName);
    if (rc != 0) {
        LOG_RC_FILE("CVerifyFileSignatureMac::checkValidity", rc, path);
        return rc;
    }
    uint64_t timestamp = 0;
    // The requirement is checked before the timestamp is read. An unsigned or mismatched file
    // therefore fails with the validity code rather than CERTIFICATE_ERROR_NO_TIMESTAMP.
    if ((rc = GetTimestamp(path, timestamp)) != 0) {
        LOG_RC_FILE("CVerifyFileSignatureMac::GetTimestamp", rc, path);
        return rc;
    }
    if ((rc = checkKillDate(path, minimumTime, timestamp)) != 0) {
        LOG_RC_FILE("CVerifyFileSignatureMac::checkKillDate", rc, path);
        return rc;
    }
    if (version != nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "File version check not implemented on this platform.",
                       VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED, "file (%s)", path);
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Code-signing verification succeeded. File (%s)", path);
    return 0;
}

unsigned long CVerifyFileSignatureMac::IsValid(const char* path, std::vector<const char*> signers,
                                               uint64_t minimumTime, const char* expectedName, const char* version)
{
    return CVerifyFileSignatureCollective::IsValidForAnySigner(*this, path, signers, minimumTime, expectedName,
                                                               version);
}

unsigned long CVerifyFileSignatureMac::checkValidity(const char* path, const char* signer, const char* identifier)
{
    // The requirement text grows one clause at a time. With signer S and identifier N it reads:
    // anchor apple generic and certificate leaf[subject.OU] = S and identifier "N". With both
    // null, only the anchor clause is checked.
    std::string text = "anchor apple generic";
    if (signer != nullptr) {
        text += " and certificate leaf[subject.OU] = ";
        text += signer;
    }
    if (identifier != nullptr) {
        text += " and identifier \"";
        text += identifier;
        text += "\"";
    }
    const __SecCode* rawCode = nullptr;
    if (copySecStaticCodeFromPath(path, &rawCode) != 0) {
        LOG_RC_FILE("copySecStaticCodeFromPath FAILED", CERTIFICATE_ERROR_BAD_HANDLE, path);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    // The static code returned by a Create call belongs to the caller, and wrapping it releases it
    // on every return below.
    auto_cfref<SecStaticCodeRef> code(rawCode);
    auto_cfref<CFStringRef> requirementText(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
    if (requirementText.get() == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    SecRequirementRef rawRequirement = nullptr;
    OSStatus status = SecRequirementCreateWithString(requirementText.get(), kSecCSDefaultFlags, &rawRequirement);
    // The requirement is wrapped before status is tested, so a requirement returned alongside a
    // failure is still released.
    auto_cfref<SecRequirementRef> requirement(rawRequirement);
    if (status != 0) {
        LOG_E("SecRequirementCreateWithString FAILED (%d)", static_cast<int>(status));
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    // The flags extend the check to every architecture slice and to nested code, and apply strict
    // validation. Any nonzero status, including a requirement mismatch, becomes
    // CERTIFICATE_ERROR_SIGN_VERIFY_FAILED.
    status = SecStaticCodeCheckValidity(code.get(),
                                        kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate,
                                        requirement.get());
    if (status != 0) {
        LOG_E("SecStaticCodeCheckValidity FAILED (%d)", static_cast<int>(status));
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

unsigned long CVerifyFileSignatureMac::checkKillDate(const char* path, unsigned long long killDate,
                                                     unsigned long long timestamp)
{
    if (path == nullptr || killDate == 0) {
        LOG_E("Invalid parameter for checking the kill date.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A timestamp equal to the kill date passes; one second earlier fails.
    if (timestamp < killDate) {
        LOG_E("Time stamp on the file %s is earlier than the kill date.", path);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    return 0;
}

// On success, *code holds a newly created reference that the caller has to release, as
// checkValidity and getSigningInfo do with auto_cfref.
unsigned long CVerifyFileSignatureMac::copySecStaticCodeFromPath(const char* path, const __SecCode** code)
{
    if (path == nullptr || code == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFStringRef> pathText(CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8));
    if (pathText.get() == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, pathText.get(), kCFURLPOSIXPathStyle, false));
    if (url.get() == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code) != 0) {
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    return 0;
}

unsigned long CVerifyFileSignatureMac::getSigningInfo(const char* path, const __CFDictionary** info)
{
    const __SecCode* rawCode = nullptr;
    unsigned long rc = copySecStaticCodeFromPath(path, &rawCode);
    if (rc != 0) {
        LOG_RC_FILE("CVerifyFileSignatureMac::copySecStaticCodeFromPath", rc, path);
        return rc;
    }
    auto_cfref<SecStaticCodeRef> code(rawCode);
    // Internal, signing and requirement information are all requested, but only the timestamp
    // entry is read from the dictionary.
    const OSStatus status = SecCodeCopySigningInformation(
        code.get(), kSecCSInternalInformation | kSecCSSigningInformation | kSecCSRequirementInformation, info);
    if (status != 0) {
        LOG_RC_FILE("CVerifyFileSignatureMac::SecCodeCopySigningInformation", CERTIFICATE_ERROR_BAD_HANDLE, path);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    return 0;
}

unsigned long CVerifyFileSignatureMac::GetTimestamp(const char* path, uint64_t& timestamp)
{
    if (path == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CFDictionaryRef rawInfo = nullptr;
    if (getSigningInfo(path, &rawInfo) != 0) {
        // Whatever code getSigningInfo reported is replaced by CERTIFICATE_ERROR_BAD_HANDLE.
        LOG_RC_FILE("CVerifyFileSignatureMac::getSigningInfo", CERTIFICATE_ERROR_BAD_HANDLE, path);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    auto_cfref<CFDictionaryRef> info(rawInfo);
    const CFDateRef date = static_cast<CFDateRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoTimestamp));
    if (date == nullptr) {
        LOG_E("Failed to find the timestamp in the signature");
        return CERTIFICATE_ERROR_NO_TIMESTAMP;
    }
    // CFDateGetAbsoluteTime counts from the Core Foundation reference date. Adding
    // kCFAbsoluteTimeIntervalSince1970 rebases the value to Unix time, and the cast below drops
    // the fractional second.
    const double seconds = CFDateGetAbsoluteTime(date) + kCFAbsoluteTimeIntervalSince1970;
    // A time before 1970 cannot be held; it reads as 0, earlier than any kill date.
    timestamp = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
    return 0;
}
