#include "SecStaticCode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CFDate.h"
#include "CFRuntime.h"
#include "CFString.h"


// Dictionary keys under which SecCodeCopySigningInformation stores what it finds in the first
// signer's signed attributes.
const CFStringRef kSecCodeInfoTimestamp = CFSTR("signing-time");
const CFStringRef kSecCodeInfoIdentifier = CFSTR("identifier");

namespace {

// Upper bound in bytes for any file readCodeFile accepts; it applies to both the code file and its
// .sig file, and a larger file counts as unreadable.
const size_t kMaxFileSize = 104857600;

// Empty means SecCodeGetSigningRootPath falls back to its default; as a function-local static it
// is constructed on first use.
std::string& rootPathSetting()
{
    static std::string path;
    return path;
}

// The type is registered once, on first call; every __SecCode carries this id.
CFTypeID codeTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecStaticCode");
    return id;
}

CFTypeID requirementTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecRequirement");
    return id;
}

// These deleters let unique_ptr free OpenSSL objects on every early return; CertStackFree frees
// only the stack, not the certificates in it.
struct CmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct CertStackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

// stat is checked before opening, so missing paths, directories, devices and files over
// kMaxFileSize fail without any read. An empty regular file succeeds with no bytes.
bool readCodeFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxFileSize) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // bytes has already been replaced when a stream error makes this return false.
    return !in.bad();
}

// The detached signature of a file, or null when there is none readable.
std::unique_ptr<CMS_ContentInfo, CmsFree> loadSignature(const std::string& path)
{
    std::vector<unsigned char> der;
    // An empty .sig file is treated like a missing one; DER that d2i cannot decode also ends up as
    // null.
    if (!readCodeFile(path + ".sig", der) || der.empty()) {
        return nullptr;
    }
    // d2i advances the pointer it is given, so a local copy of der.data() is passed.
    const unsigned char* at = der.data();
    return std::unique_ptr<CMS_ContentInfo, CmsFree>(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
}

// Attributes and requirements are judged on the first SignerInfo only; null when the CMS has no
// signer list or an empty one.
CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    return infos && sk_CMS_SignerInfo_num(infos) > 0 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
}

// First value of a signed attribute, or null.
const ASN1_TYPE* signedAttribute(CMS_SignerInfo* signer, int nid)
{
    // Starting the search at -1 finds the first attribute with this NID; later duplicates are
    // ignored.
    const int index = CMS_signed_get_attr_by_NID(signer, nid, -1);
    if (index < 0) {
        return nullptr;
    }
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
    // An attribute that is present but has no values counts as absent.
    return attribute && X509_ATTRIBUTE_count(attribute) > 0 ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
}

bool signingTime(CMS_SignerInfo* signer, time_t& when)
{
    const ASN1_TYPE* value = signedAttribute(signer, NID_pkcs9_signingTime);
    if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) {
        return false;
    }
    struct tm parts;
    std::memset(&parts, 0, sizeof(parts));
    // ASN1_TIME_to_tm accepts both UTCTime and GeneralizedTime, so the utctime member serves
    // either type accepted above.
    if (ASN1_TIME_to_tm(value->value.utctime, &parts) != 1) {
        return false;
    }
    // timegm is used because ASN.1 times are UTC; mktime would shift the result by the local zone
    // offset.
    when = timegm(&parts);
    return true;
}

bool identifier(CMS_SignerInfo* signer, std::string& text)
{
    const ASN1_TYPE* value = signedAttribute(signer, NID_pkcs9_unstructuredName);
    if (value == nullptr || (value->type != V_ASN1_UTF8STRING && value->type != V_ASN1_IA5STRING &&
                             value->type != V_ASN1_PRINTABLESTRING)) {
        return false;
    }
    const ASN1_STRING* s = value->value.asn1_string;
    // The length comes from the ASN.1 string rather than from a terminator, so an embedded NUL
    // stays part of the identifier.
    text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
    return true;
}

}  // namespace

// Holds only the file-system path taken from the URL; nothing is read until a check or information
// request.
struct __SecCode : __CFRuntimeBase {
    explicit __SecCode(std::string p) : __CFRuntimeBase(codeTypeId()), path(std::move(p)) {}
    const std::string path;
};

// The has-flags tell an absent clause from an empty value: `and identifier ""` sets hasIdentifier
// with an empty identifier, which then still requires the attribute to be present and empty.
struct __SecRequirement : __CFRuntimeBase {
    __SecRequirement() : __CFRuntimeBase(requirementTypeId()) {}
    bool hasOrganizationalUnit = false;
    std::string organizationalUnit;
    bool hasIdentifier = false;
    std::string identifier;
};

void SecCodeSetSigningRootPath(const char* path)
{
    // The text is copied, so the caller's buffer need not outlive the call; null stores the empty
    // string, which selects the default.
    rootPathSetting() = path ? path : "";
}

// Reading stops at end of file or at the first PEM block that is not a certificate.
// X509_STORE_add_cert takes its own reference, so each parsed root is freed right away. A file
// that cannot be opened and a file with no certificates both give null, which callers treat as
// having no roots.
X509_STORE* SecCodeCreateSigningRootStore()
{
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<BIO, BioFree> in(BIO_new_file(SecCodeGetSigningRootPath(), "r"));
    if (!store || !in) {
        return nullptr;
    }
    int count = 0;
    while (X509* root = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), root);
        X509_free(root);
        ++count;
    }
    return count > 0 ? store.release() : nullptr;
}

const char* SecCodeGetSigningRootPath()
{
    static const std::string defaultPath = std::string(VLM_INSTALL_ROOT) + "/etc/code-signing-root.pem";
    // For a set path, the returned pointer stays valid only until the setting changes again.
    return rootPathSetting().empty() ? defaultPath.c_str() : rootPathSetting().c_str();
}

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags, SecStaticCodeRef* staticCode)
{
    if (path == nullptr || staticCode == nullptr) {
        return errSecCSParam;
    }
    // The path must fit, with its terminator, in 4096 bytes; a longer path fails as errSecCSParam.
    char buffer[4096];
    if (!CFURLGetFileSystemRepresentation(path, true, reinterpret_cast<UInt8*>(buffer), sizeof(buffer))) {
        return errSecCSParam;
    }
    struct stat info;
    // Only existence is checked here; a directory passes this step and is refused later, when
    // readCodeFile looks at it.
    if (stat(buffer, &info) != 0) {
        return errSecCSStaticCodeNotFound;
    }
    *staticCode = new __SecCode(buffer);
    return 0;
}

// Clauses must appear in the fixed order, separated by single spaces. Example: `anchor apple
// generic and certificate leaf[subject.OU] = ABC and identifier "x.y"` leaves `ABC and identifier
// "x.y"` after the OU prefix. The value ends at " and " (end=3), so the OU is "ABC". What remains
// is ` and identifier "x.y"`, and the identifier becomes "x.y".
OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags, SecRequirementRef* requirement)
{
    if (text == nullptr || requirement == nullptr) {
        return errSecCSParam;
    }
    std::string rest = _CFStringGetUTF8(text);
    static const std::string anchor = "anchor apple generic";
    static const std::string ou = " and certificate leaf[subject.OU] = ";
    static const std::string id = " and identifier \"";
    if (rest.compare(0, anchor.size(), anchor) != 0) {
        return errSecCSReqInvalid;
    }
    rest.erase(0, anchor.size());
    // Held in a unique_ptr so every errSecCSReqInvalid return deletes the partial object.
    std::unique_ptr<__SecRequirement> parsed(new __SecRequirement);
    if (rest.compare(0, ou.size(), ou) == 0) {
        rest.erase(0, ou.size());
        // The unquoted OU value runs to the next " and " or to the end of the text, so a value
        // containing " and " cannot be expressed.
        const size_t end = rest.find(" and ");
        parsed->organizationalUnit = rest.substr(0, end);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
        if (parsed->organizationalUnit.empty() || parsed->organizationalUnit.find('"') != std::string::npos) {
            return errSecCSReqInvalid;
        }
        parsed->hasOrganizationalUnit = true;
    }
    if (rest.compare(0, id.size(), id) == 0) {
        rest.erase(0, id.size());
        const size_t close = rest.find('"');
        // The closing quote must be the last character, so the identifier cannot contain a quote
        // and no text may follow it.
        if (close == std::string::npos || close + 1 != rest.size()) {
            return errSecCSReqInvalid;
        }
        parsed->identifier = rest.substr(0, close);
        parsed->hasIdentifier = true;
        rest.clear();
    }
    // Anything left over, such as clauses in another order or extra spaces, makes the whole text
    // invalid.
    if (!rest.empty()) {
        return errSecCSReqInvalid;
    }
    *requirement = parsed.release();
    return 0;
}

OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags, SecRequirementRef requirement)
{
    if (staticCode == nullptr) {
        return errSecCSParam;
    }
    // The signature is loaded before the file, so a file that has no .sig reports unsigned even
    // when the file itself has vanished.
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms = loadSignature(staticCode->path);
    if (!cms) {
        return errSecCSUnsigned;
    }
    std::vector<unsigned char> content;
    if (!readCodeFile(staticCode->path, content)) {
        return errSecCSStaticCodeNotFound;
    }
    std::unique_ptr<X509_STORE, StoreFree> roots(SecCodeCreateSigningRootStore());
    if (roots) {
        // The chain is anchored at the product's own root; S/MIME key-usage rules do not apply.
        X509_STORE_set_purpose(roots.get(), X509_PURPOSE_ANY);
    }
    // A memory BIO reads content in place, so content must outlive data. The int cast is bounded
    // by kMaxFileSize.
    std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // Content embedded in the CMS is refused, so the signature must cover the file read above. A
    // null roots store also fails here. With null certs, CMS_verify takes the signer certificates
    // from the CMS itself, and CMS_BINARY stops line endings from being rewritten before hashing.
    if (!roots || !data || !CMS_is_detached(cms.get()) ||
        CMS_verify(cms.get(), nullptr, roots.get(), data.get(), nullptr, CMS_BINARY) != 1) {
        return errSecCSSignatureFailed;
    }
    if (requirement == nullptr) {
        return 0;
    }
    CMS_SignerInfo* signer = firstSigner(cms.get());
    if (signer == nullptr) {
        return errSecCSSignatureFailed;
    }
    if (requirement->hasOrganizationalUnit) {
        // The first certificate of CMS_get0_signers is the first signer's leaf; the stack is owned
        // here, but its certificates belong to the CMS.
        std::unique_ptr<STACK_OF(X509), CertStackFree> signers(CMS_get0_signers(cms.get()));
        X509* leaf = signers && sk_X509_num(signers.get()) > 0 ? sk_X509_value(signers.get(), 0) : nullptr;
        const X509_NAME* subject = leaf ? X509_get_subject_name(leaf) : nullptr;
        bool found = false;
        // Passing the previous index walks every OU entry of the subject. A match on any of them
        // satisfies the clause, and the comparison is byte-exact on the raw ASN.1 data.
        for (int i = -1; subject && (i = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, i)) >= 0;) {
            const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
            const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                   static_cast<size_t>(ASN1_STRING_length(value)));
            found = found || text == requirement->organizationalUnit;
        }
        if (!found) {
            return errSecCSReqFailed;
        }
    }
    std::string id;
    if (requirement->hasIdentifier && (!identifier(signer, id) || id != requirement->identifier)) {
        return errSecCSReqFailed;
    }
    return 0;
}

OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags, CFDictionaryRef* information)
{
    if (code == nullptr || information == nullptr) {
        return errSecCSParam;
    }
    // Nothing is verified here, so the values come from whatever the .sig file holds.
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms = loadSignature(code->path);
    CMS_SignerInfo* signer = cms ? firstSigner(cms.get()) : nullptr;
    if (signer == nullptr) {
        return errSecCSUnsigned;
    }
    // The dictionary is returned even when neither attribute is present.
    CFMutableDictionaryRef info =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    time_t when = 0;
    if (signingTime(signer, when)) {
        // `when` counts seconds from the Unix epoch; subtracting kCFAbsoluteTimeIntervalSince1970
        // moves it onto the CFAbsoluteTime scale.
        CFDateRef date = CFDateCreate(nullptr, static_cast<CFAbsoluteTime>(when) - kCFAbsoluteTimeIntervalSince1970);
        CFDictionarySetValue(info, kSecCodeInfoTimestamp, date);
        CFRelease(date);
    }
    std::string id;
    if (identifier(signer, id)) {
        // Creation fails for bytes that are not valid UTF-8, and the key is then left out.
        CFStringRef text = CFStringCreateWithCString(nullptr, id.c_str(), kCFStringEncodingUTF8);
        if (text) {
            CFDictionarySetValue(info, kSecCodeInfoIdentifier, text);
            CFRelease(text);
        }
    }
    *information = info;
    return 0;
}
