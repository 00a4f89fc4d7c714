// File-backed keychains: certificates, identities, PKCS#12 import, deletion
// and searches (layout in Security.h).
#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "SecObjects.h"
#include "platform_paths.h"

namespace {

CFTypeID certificateTypeId()
{
    // Each runtime type is registered once, on its first use.
    static const CFTypeID id = _CFRuntimeRegisterType("SecCertificate");
    return id;
}

CFTypeID identityTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecIdentity");
    return id;
}

CFTypeID searchTypeId()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecKeychainSearch");
    return id;
}

// Creates the folder and its missing parents with mode 0700.
bool makeFolders(const std::string& path)
{
    // Each prefix is made in turn. For "/a/b/c" these are "/a", "/a/b" and "/a/b/c". A folder that
    // already exists is accepted through EEXIST, and mode 0700 applies only to folders created
    // here.
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        partial += "/" + part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool folderExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An flock on the keychain's lock file for the life of the object.
class KeychainLock {
public:
    // A writer creates the keychain folder when missing unless create is false.
    KeychainLock(const std::string& keychain, bool exclusive, bool create = true)
    {
        // A writer that cannot create the folder returns with m_held false, so the caller reports
        // the keychain as unavailable.
        if (exclusive && create && !makeFolders(keychain)) {
            return;
        }
        // A missing keychain folder leaves m_held false even for a reader, so reads of it return
        // nothing.
        if (!folderExists(keychain)) {
            return;
        }
        const std::string lockFile = keychain + "/.lock";
        // A writer needs a lock file it can open for writing. A reader of a keychain it may not
        // write to falls back to opening the file read-only.
        m_fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 && !exclusive) {
            m_fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        }
        // flock waits until the lock is free. If it fails, the descriptor is closed, which for a
        // writer means the lock is not held.
        if (m_fd >= 0 && flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        // Files are replaced by rename, so a reader that cannot take the lock
        // (a keychain it may not write to) still reads whole files.
        m_held = m_fd >= 0 || !exclusive;
    }
    ~KeychainLock()
    {
        if (m_fd >= 0) {
            flock(m_fd, LOCK_UN);
            close(m_fd);
        }
    }
    // Copying is forbidden so that the descriptor is unlocked and closed exactly once.
    KeychainLock(const KeychainLock&) = delete;
    KeychainLock& operator=(const KeychainLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

bool readFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    // The file is read to its end, and EINTR is retried. The result is false if the file cannot be
    // opened or a read fails, and in that case bytes may hold part of the file.
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Reserved up front so that growing never leaves a copy of key bytes behind.
    struct stat info;
    // The reservation applies only below 16 MiB (1 << 24). Larger files are still read in full.
    if (fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size < (1 << 24)) {
        bytes.reserve(static_cast<size_t>(info.st_size));
    }
    unsigned char buffer[4096];
    ssize_t got = 0;
    bool ok = true;
    while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // The stack buffer may have held private-key bytes, so it is zeroed before returning.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    close(fd);
    return ok;
}

// Writes the file through a temporary file in the same folder (0600) renamed over it.
bool writeFileAtomic(const std::string& folder, const std::string& name, const unsigned char* data, size_t size)
{
    if (!makeFolders(folder)) {
        return false;
    }
    // The temporary file sits in the same folder, so rename stays on one filesystem and replaces
    // the target in one step. Readers therefore see either the old file or the new one.
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    // The loop handles short writes. A write that returns 0 counts as a failure, so the loop
    // cannot spin.
    while (ok && done < size) {
        ssize_t wrote = write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        done += ok ? static_cast<size_t>(wrote) : 0;
    }
    // The data is flushed before the rename, so the final name never points at content that has
    // not reached the disk.
    ok = ok && fsync(fd) == 0;
    // close runs even after a failure, so the descriptor is never left open.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.data(), (folder + "/" + name).c_str()) == 0;
    // After a successful rename the temporary name no longer exists. On any failure the temporary
    // file is removed.
    if (!ok) {
        unlink(temp.data());
    }
    return ok;
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string certPath(const std::string& keychain, const std::string& sha1)
{
    // sha1 is 40 hex characters, so certificate names are 44 characters long.
    // _SecKeychainReadCertificates relies on this when it filters folder entries.
    return keychain + "/certs/" + sha1 + ".der";
}

std::string keyPath(const std::string& keychain, const std::string& sha1)
{
    return keychain + "/keys/" + sha1 + ".p8";
}

// Domain search lists that tests replaced (paths), by domain.
std::mutex& searchListLock()
{
    // Both statics are built on first use. The map is read and changed only while this mutex is
    // held.
    static std::mutex lock;
    return lock;
}

std::map<SecPreferencesDomain, std::vector<std::string>>& searchListOverrides()
{
    static std::map<SecPreferencesDomain, std::vector<std::string>> lists;
    return lists;
}

CFArrayRef newArray(const std::vector<CFTypeRef>& values)
{
    // The array retains each value, and then the references passed in are released. The array ends
    // up holding the only references, and the caller owns the array.
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, const_cast<const void**>(values.data()),
                                     static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks);
    for (CFTypeRef value : values) {
        CFRelease(value);
    }
    return array;
}

// Writes a certificate file unless present; errSecDuplicateItem when present.
OSStatus storeCertificate(const std::string& keychain, SecCertificateRef certificate)
{
    // Every caller in this file holds the keychain's exclusive lock, so no other locked writer can
    // create the file between the check and the write.
    if (fileExists(certPath(keychain, certificate->sha1))) {
        return errSecDuplicateItem;
    }
    return writeFileAtomic(keychain + "/certs", certificate->sha1 + ".der", certificate->der.data(),
                           certificate->der.size())
               ? errSecSuccess
               : errSecIO;
}

std::string latin1OrUtf8(CFTypeRef text)
{
    // A null value or one that is not a string gives an empty text.
    if (text == nullptr || CFGetTypeID(text) != CFStringGetTypeID()) {
        return std::string();
    }
    return _CFStringGetUTF8(static_cast<CFStringRef>(text));
}

}  // namespace

// ---- objects ------------------------------------------------------------------

CFTypeID _SecKeychainTypeID()
{
    static const CFTypeID id = _CFRuntimeRegisterType("SecKeychain");
    return id;
}

// The object takes ownership of x, which the destructor frees. sha1 is the lowercase hex SHA-1 of
// the DER bytes and names the certificate's files.
__SecCertificate::__SecCertificate(std::vector<unsigned char> d, X509* x)
    : __CFRuntimeBase(certificateTypeId()), der(std::move(d)), x509(x), sha1(_SecSha1Hex(der))
{
}

__SecCertificate::~__SecCertificate()
{
    X509_free(x509);
}

__SecIdentity::__SecIdentity(SecCertificateRef c) : __CFRuntimeBase(identityTypeId()), certificate(c)
{
    // The identity keeps its certificate alive with one reference, released in the destructor.
    CFRetain(certificate);
}

__SecIdentity::~__SecIdentity()
{
    CFRelease(certificate);
}

// items holds one reference per certificate, and next indexes the first one not yet handed out.
// The destructor releases only items from next onward, because SecKeychainSearchCopyNext has
// passed the earlier ones to callers.
struct __SecKeychainSearch : __CFRuntimeBase {
    __SecKeychainSearch() : __CFRuntimeBase(searchTypeId()) {}
    ~__SecKeychainSearch() override
    {
        for (size_t i = next; i < items.size(); ++i) {
            CFRelease(items[i]);
        }
    }
    std::vector<SecCertificateRef> items;
    size_t next = 0;
};

CFTypeID SecCertificateGetTypeID(void)
{
    return certificateTypeId();
}

CFTypeID SecIdentityGetTypeID(void)
{
    return identityTypeId();
}

std::string _SecSha1Hex(const std::vector<unsigned char>& der)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase hex digits, for example 0xAB becomes "ab". A 20-byte digest
    // gives 40 characters.
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

SecCertificateRef _SecCertificateFromDER(const std::vector<unsigned char>& der)
{
    if (der.empty()) {
        return nullptr;
    }
    const unsigned char* cursor = der.data();
    X509* decoded = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // The DER must be exactly one certificate. A valid certificate followed by even one extra byte
    // is rejected, because the cursor stops short of the end.
    if (decoded == nullptr || cursor != der.data() + der.size()) {
        X509_free(decoded);
        ERR_clear_error();
        return nullptr;
    }
    // The new certificate has an empty keychain path, and the caller owns its one reference.
    return new __SecCertificate(der, decoded);
}

std::string _SecUserKeychainPath()
{
    return platform_home_folder() + "/Library/Keychains/login.keychain";
}

std::string _SecSystemKeychainPath()
{
    return platform_install_root() + "/Library/Keychains/System.keychain";
}

std::vector<SecCertificateRef> _SecKeychainReadCertificates(const std::string& keychain)
{
    std::vector<SecCertificateRef> found;
    KeychainLock lock(keychain, false);
    // The reads happen under a shared lock. Writers replace files by rename, so each file read is
    // whole.
    if (!lock.held()) {
        return found;
    }
    std::vector<std::string> names;
    if (DIR* folder = opendir((keychain + "/certs").c_str())) {
        while (struct dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            // Only names of 40 characters plus ".der" are taken. This skips ".", "..", the lock
            // file and temporary files such as ".name.XXXXXX".
            if (name.size() == 44 && name.compare(40, 4, ".der") == 0) {
                names.push_back(name);
            }
        }
        closedir(folder);
    }
    // Sorting makes the order of results stable from one run to the next.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::vector<unsigned char> der;
        if (!readFile(keychain + "/certs/" + name, der)) {
            continue;
        }
        SecCertificateRef certificate = _SecCertificateFromDER(der);
        if (certificate == nullptr) {
            continue;  // a damaged file is passed over
        }
        certificate->keychain = keychain;
        // The caller receives one reference per certificate, each tagged with the keychain it came
        // from.
        found.push_back(certificate);
    }
    return found;
}

void _SecKeychainReadTrustSettings(const std::string& keychain, std::vector<std::string>& trusted,
                                   std::vector<std::string>& denied)
{
    KeychainLock lock(keychain, false);
    std::vector<unsigned char> bytes;
    if (!lock.held() || !readFile(keychain + "/trust-settings", bytes)) {
        return;
    }
    // The file holds whitespace-separated pairs such as "<sha1> trust" or "<sha1> deny", and other
    // settings are ignored. Results are appended without clearing the vectors, so a missing file
    // leaves them unchanged.
    std::stringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string sha1, setting;
    while (lines >> sha1 >> setting) {
        if (setting == "trust") {
            trusted.push_back(sha1);
        } else if (setting == "deny") {
            denied.push_back(sha1);
        }
    }
}

void SecKeychainSetDomainSearchPathsForTest(SecPreferencesDomain domain, const std::vector<std::string>* paths)
{
    std::lock_guard<std::mutex> hold(searchListLock());
    // A null list removes the override, and the domain returns to its default search list.
    if (paths == nullptr) {
        searchListOverrides().erase(domain);
    } else {
        searchListOverrides()[domain] = *paths;
    }
}

// ---- keychains ---------------------------------------------------------------

OSStatus SecKeychainAddCallback(SecKeychainCallback, SecKeychainEventMask, void*)
{
    // No event is ever delivered, but registration still reports success.
    return errSecSuccess;  // file keychains send no events
}

OSStatus SecKeychainCopyDomainSearchList(SecPreferencesDomain domain, CFArrayRef* searchList)
{
    if (searchList == nullptr) {
        return errSecParam;
    }
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> hold(searchListLock());
        // An override set for tests takes precedence. Without one, the Dynamic domain yields an
        // empty list, and any other unknown domain returns errSecParam before anything is
        // allocated.
        auto found = searchListOverrides().find(domain);
        if (found != searchListOverrides().end()) {
            paths = found->second;
        } else if (domain == kSecPreferencesDomainUser) {
            paths.push_back(_SecUserKeychainPath());
        } else if (domain == kSecPreferencesDomainSystem) {
            paths.push_back(_SecSystemKeychainPath());
        } else if (domain != kSecPreferencesDomainDynamic) {
            return errSecParam;
        }
    }
    std::vector<CFTypeRef> keychains;
    for (const std::string& path : paths) {
        // Each new keychain object starts with one reference, which newArray hands over to the
        // array.
        keychains.push_back(new __SecKeychain(path));
    }
    *searchList = newArray(keychains);
    return *searchList != nullptr ? errSecSuccess : errSecAllocate;
}

OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain)
{
    if (keychain == nullptr) {
        return errSecParam;
    }
    const std::string home = platform_home_folder();
    // With no home folder there is no user keychain path, so no default is returned.
    if (home.empty()) {
        *keychain = nullptr;
        return errSecNoDefaultKeychain;
    }
    *keychain = new __SecKeychain(_SecUserKeychainPath());
    return errSecSuccess;
}

OSStatus SecKeychainGetPath(SecKeychainRef keychain, uint32_t* ioPathLength, char* pathName)
{
    if (keychain == nullptr || ioPathLength == nullptr || pathName == nullptr) {
        return errSecParam;
    }
    // There must be room for the terminator. A path "/k" needs *ioPathLength of at least 3, and on
    // success *ioPathLength is set to 2, not counting the NUL.
    if (keychain->path.size() + 1 > *ioPathLength) {
        return errSecParam;
    }
    std::memcpy(pathName, keychain->path.c_str(), keychain->path.size() + 1);
    *ioPathLength = static_cast<uint32_t>(keychain->path.size());
    return errSecSuccess;
}

OSStatus SecKeychainOpen(const char* pathName, SecKeychainRef* keychain)
{
    // Only absolute paths are accepted. The folder does not have to exist, since writers create it
    // later.
    if (pathName == nullptr || pathName[0] != '/' || keychain == nullptr) {
        return errSecParam;
    }
    std::string path = pathName;
    // Trailing slashes are removed but the root "/" is kept. For example, "/tmp/k//" becomes
    // "/tmp/k".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    *keychain = new __SecKeychain(path);
    return errSecSuccess;
}

const CFStringRef kSecClass = CFSTR("class");
const CFStringRef kSecClassIdentity = CFSTR("idnt");
const CFStringRef kSecReturnRef = CFSTR("r_Ref");
const CFStringRef kSecMatchLimit = CFSTR("m_Limit");
const CFStringRef kSecMatchLimitAll = CFSTR("m_LimitAll");
const CFStringRef kSecAttrAccessGroup = CFSTR("agrp");
const CFStringRef kSecAttrAccessGroupToken = CFSTR("com.apple.token");
const CFStringRef kSecMatchSearchList = CFSTR("m_SearchList");

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result)
{
    if (query == nullptr || result == nullptr) {
        return errSecParam;
    }
    *result = nullptr;
    // Only the identity class is served. Any other class returns errSecUnimplemented.
    CFTypeRef itemClass = CFDictionaryGetValue(query, kSecClass);
    if (itemClass == nullptr || !CFEqual(itemClass, kSecClassIdentity)) {
        return errSecUnimplemented;
    }
    CFTypeRef group = CFDictionaryGetValue(query, kSecAttrAccessGroup);
    if (group != nullptr && CFEqual(group, kSecAttrAccessGroupToken)) {
        return errSecItemNotFound;  // no token keychains here
    }
    std::vector<std::string> keychains;
    CFTypeRef list = CFDictionaryGetValue(query, kSecMatchSearchList);
    // Entries in the list that are not keychains are skipped. A missing list, or a value that is
    // not an array, falls back to the user keychain.
    if (list != nullptr && CFGetTypeID(list) == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(list);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFTypeRef value = CFArrayGetValueAtIndex(array, i);
            if (value != nullptr && CFGetTypeID(value) == _SecKeychainTypeID()) {
                keychains.push_back(static_cast<const __SecKeychain*>(value)->path);
            }
        }
    } else {
        keychains.push_back(_SecUserKeychainPath());
    }
    std::vector<CFTypeRef> identities;
    for (const std::string& keychain : keychains) {
        for (SecCertificateRef certificate : _SecKeychainReadCertificates(keychain)) {
            // An identity is a certificate that has a key file with the same SHA-1 name. Every
            // certificate read is released afterwards, and those wrapped in an identity stay alive
            // through the identity's own reference.
            if (fileExists(keyPath(keychain, certificate->sha1))) {
                identities.push_back(new __SecIdentity(certificate));
            }
            CFRelease(certificate);
        }
    }
    if (identities.empty()) {
        return errSecItemNotFound;
    }
    *result = newArray(identities);
    return *result != nullptr ? errSecSuccess : errSecAllocate;
}

OSStatus SecKeychainItemImport(CFDataRef importedData, CFStringRef, SecExternalFormat* inputFormat,
                               SecExternalItemType*, SecItemImportExportFlags,
                               const SecKeyImportExportParameters* keyParams, SecKeychainRef importKeychain,
                               CFArrayRef* outItems)
{
    if (outItems != nullptr) {
        *outItems = nullptr;
    }
    if (importedData == nullptr || importKeychain == nullptr) {
        return errSecParam;
    }
    // Only PKCS#12 input is accepted.
    if (inputFormat == nullptr || *inputFormat != kSecFormatPKCS12) {
        return errSecUnknownFormat;
    }
    const unsigned char* cursor = CFDataGetBytePtr(importedData);
    PKCS12* container = d2i_PKCS12(nullptr, &cursor, CFDataGetLength(importedData));
    if (container == nullptr) {
        ERR_clear_error();
        return errSecDecode;
    }
    std::string password = keyParams != nullptr ? latin1OrUtf8(keyParams->passphrase) : std::string();
    EVP_PKEY* key = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509)* others = nullptr;
    // The MAC is checked with the password. An empty password is also tried as an absent one,
    // because PKCS#12 encodes an empty password and a missing one differently.
    const bool macOk = PKCS12_verify_mac(container, password.c_str(), static_cast<int>(password.size())) == 1 ||
                       (password.empty() && PKCS12_verify_mac(container, nullptr, 0) == 1);
    const bool parsed = macOk && PKCS12_parse(container, password.c_str(), &key, &leaf, &others) == 1;
    // The password is zeroed once OpenSSL no longer needs it. For an empty string, &password[0]
    // still points at valid storage.
    OPENSSL_cleanse(&password[0], password.size());
    PKCS12_free(container);
    ERR_clear_error();
    if (!parsed) {
        EVP_PKEY_free(key);
        X509_free(leaf);
        sk_X509_pop_free(others, X509_free);
        // A MAC that fails to verify means a wrong password, reported as errSecAuthFailed. A MAC
        // that verifies but cannot be parsed means a damaged container, reported as errSecDecode.
        return macOk ? errSecDecode : errSecAuthFailed;
    }

    OSStatus status = errSecSuccess;
    std::vector<CFTypeRef> items;
    SecCertificateRef leafRef = nullptr;
    std::vector<unsigned char> keyDer;
    if (leaf != nullptr) {
        // The leaf is re-encoded and decoded again so that it becomes a certificate object with
        // its SHA-1 file name.
        int size = i2d_X509(leaf, nullptr);
        std::vector<unsigned char> der(size > 0 ? static_cast<size_t>(size) : 0);
        unsigned char* out = der.data();
        if (size > 0 && i2d_X509(leaf, &out) == size) {
            leafRef = _SecCertificateFromDER(der);
        }
        // The key is kept only if it matches the leaf. It is stored as PKCS#8 DER, and the OpenSSL
        // buffer is zeroed as it is freed.
        if (key != nullptr && X509_check_private_key(leaf, key) == 1) {
            PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
            unsigned char* encoded = nullptr;
            int length = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &encoded) : 0;
            if (length > 0) {
                keyDer.assign(encoded, encoded + length);
                OPENSSL_clear_free(encoded, static_cast<size_t>(length));
            }
            PKCS8_PRIV_KEY_INFO_free(info);
        }
        // A leaf that cannot be encoded, or that has no matching key, fails the whole import
        // before anything is written.
        if (leafRef == nullptr || keyDer.empty()) {
            status = errSecDecode;
        }
    }
    const std::string keychain = importKeychain->path;
    if (status == errSecSuccess) {
        // The exclusive lock also creates the keychain folder if it is missing.
        KeychainLock lock(keychain, true);
        if (!lock.held()) {
            status = errSecNoSuchKeychain;
        } else if (leafRef != nullptr && fileExists(certPath(keychain, leafRef->sha1))) {
            status = errSecDuplicateItem;
        } else {
            if (leafRef != nullptr) {
                // The key first: a certificate with its key file is an identity.
                if (!writeFileAtomic(keychain + "/keys", leafRef->sha1 + ".p8", keyDer.data(), keyDer.size()) ||
                    storeCertificate(keychain, leafRef) != errSecSuccess) {
                    // Removing the key file means a failed import does not leave a key without its
                    // certificate.
                    unlink(keyPath(keychain, leafRef->sha1).c_str());
                    status = errSecIO;
                } else {
                    leafRef->keychain = keychain;
                    items.push_back(new __SecIdentity(leafRef));
                }
            }
            // Extra certificates are stored only while the import is still succeeding. One that
            // cannot be encoded or decoded is skipped and does not fail the import.
            for (int i = 0; status == errSecSuccess && others != nullptr && i < sk_X509_num(others); ++i) {
                X509* extra = sk_X509_value(others, i);
                int size = i2d_X509(extra, nullptr);
                std::vector<unsigned char> der(size > 0 ? static_cast<size_t>(size) : 0);
                unsigned char* out = der.data();
                if (size <= 0 || i2d_X509(extra, &out) != size) {
                    continue;
                }
                SecCertificateRef extraRef = _SecCertificateFromDER(der);
                if (extraRef == nullptr) {
                    continue;
                }
                // CA certificates already present are simply kept.
                if (storeCertificate(keychain, extraRef) != errSecIO) {
                    extraRef->keychain = keychain;
                    items.push_back(extraRef);
                } else {
                    CFRelease(extraRef);
                }
            }
        }
    }
    // The key DER in memory is zeroed whether or not the import succeeded.
    if (!keyDer.empty()) {
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
    }
    if (leafRef != nullptr) {
        CFRelease(leafRef);
    }
    EVP_PKEY_free(key);
    X509_free(leaf);
    sk_X509_pop_free(others, X509_free);
    // On failure none of the created items reach the caller.
    if (status != errSecSuccess) {
        for (CFTypeRef item : items) {
            CFRelease(item);
        }
        return status;
    }
    // The array takes over the items' references. If the caller asked for no output, the array is
    // released here.
    CFArrayRef array = newArray(items);
    if (outItems != nullptr) {
        *outItems = array;
    } else if (array != nullptr) {
        CFRelease(array);
    }
    return errSecSuccess;
}

OSStatus SecCertificateAddToKeychain(SecCertificateRef certificate, SecKeychainRef keychain)
{
    if (certificate == nullptr || keychain == nullptr) {
        return errSecParam;
    }
    // The exclusive lock creates the keychain folder if needed. A certificate that is already
    // stored gives errSecDuplicateItem.
    KeychainLock lock(keychain->path, true);
    if (!lock.held()) {
        return errSecNoSuchKeychain;
    }
    return storeCertificate(keychain->path, certificate);
}

OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef)
{
    if (itemRef == nullptr) {
        return errSecParam;
    }
    SecCertificateRef certificate = nullptr;
    // Either a certificate or an identity may be deleted. Both lead to the same certificate file.
    if (CFGetTypeID(itemRef) == certificateTypeId()) {
        certificate = static_cast<SecCertificateRef>(const_cast<void*>(itemRef));
    } else if (CFGetTypeID(itemRef) == identityTypeId()) {
        certificate = static_cast<const __SecIdentity*>(itemRef)->certificate;
    } else {
        return errSecParam;
    }
    // A certificate not read from or written to a keychain has no path, so there is nothing to
    // delete.
    if (certificate->keychain.empty()) {
        return errSecItemNotFound;
    }
    // Passing create as false means deleting from a missing keychain does not create its folder.
    // The lock is then not held, and the result is errSecItemNotFound.
    KeychainLock lock(certificate->keychain, true, false);
    if (!lock.held()) {
        return errSecItemNotFound;
    }
    if (unlink(certPath(certificate->keychain, certificate->sha1).c_str()) != 0) {
        return errno == ENOENT ? errSecItemNotFound : errSecIO;
    }
    // No orphaned private key is left behind.
    unlink(keyPath(certificate->keychain, certificate->sha1).c_str());
    return errSecSuccess;
}

OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList*, SecKeychainSearchRef* searchRef)
{
    // Only the certificate item class is searched.
    if (searchRef == nullptr || itemClass != kSecCertificateItemClass) {
        return errSecParam;
    }
    std::vector<std::string> keychains;
    // A null argument means the user keychain. In an array, entries that are not keychains are
    // skipped, and any other type returns errSecParam.
    if (keychainOrArray == nullptr) {
        keychains.push_back(_SecUserKeychainPath());
    } else if (CFGetTypeID(keychainOrArray) == _SecKeychainTypeID()) {
        keychains.push_back(static_cast<const __SecKeychain*>(keychainOrArray)->path);
    } else if (CFGetTypeID(keychainOrArray) == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(keychainOrArray);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFTypeRef value = CFArrayGetValueAtIndex(array, i);
            if (value != nullptr && CFGetTypeID(value) == _SecKeychainTypeID()) {
                keychains.push_back(static_cast<const __SecKeychain*>(value)->path);
            }
        }
    } else {
        return errSecParam;
    }
    // All matching certificates are read now. Later changes to the keychains are not seen by this
    // search.
    __SecKeychainSearch* search = new __SecKeychainSearch;
    for (const std::string& keychain : keychains) {
        for (SecCertificateRef certificate : _SecKeychainReadCertificates(keychain)) {
            search->items.push_back(certificate);
        }
    }
    *searchRef = search;
    return errSecSuccess;
}

OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef)
{
    if (searchRef == nullptr || itemRef == nullptr) {
        return errSecParam;
    }
    // Once every item has been handed out, each further call returns errSecItemNotFound.
    if (searchRef->next >= searchRef->items.size()) {
        *itemRef = nullptr;
        return errSecItemNotFound;
    }
    *itemRef = searchRef->items[searchRef->next++];  // the search's count passes to the caller
    return errSecSuccess;
}

// ---- certificates and identities ------------------------------------------------

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef, CFDataRef data)
{
    // The bytes are copied into the new certificate, so the CFData may be released afterwards.
    if (data == nullptr) {
        return nullptr;
    }
    const UInt8* bytes = CFDataGetBytePtr(data);
    return _SecCertificateFromDER(std::vector<unsigned char>(bytes, bytes + CFDataGetLength(data)));
}

CFDataRef SecCertificateCopyData(SecCertificateRef certificate)
{
    if (certificate == nullptr) {
        return nullptr;
    }
    return CFDataCreate(kCFAllocatorDefault, certificate->der.data(), static_cast<CFIndex>(certificate->der.size()));
}

OSStatus SecCertificateGetData(SecCertificateRef certificate, CSSM_DATA* data)
{
    if (certificate == nullptr || data == nullptr) {
        return errSecParam;
    }
    // The returned pointer refers to the certificate's own DER bytes. It stays valid only while
    // the certificate lives, and the caller must not free it.
    data->Length = certificate->der.size();
    data->Data = const_cast<uint8_t*>(certificate->der.data());
    return errSecSuccess;
}

OSStatus SecIdentityCopyCertificate(SecIdentityRef identity, SecCertificateRef* certificate)
{
    if (identity == nullptr || certificate == nullptr) {
        return errSecParam;
    }
    *certificate = static_cast<SecCertificateRef>(const_cast<void*>(CFRetain(identity->certificate)));
    return errSecSuccess;
}

OSStatus SecIdentityCopyPrivateKey(SecIdentityRef identity, SecKeyRef* privateKey)
{
    if (identity == nullptr || privateKey == nullptr) {
        return errSecParam;
    }
    *privateKey = nullptr;
    const SecCertificateRef certificate = identity->certificate;
    std::vector<unsigned char> der;
    {
        // The lock lives only inside this block. It is released before the key is parsed.
        KeychainLock lock(certificate->keychain, false);
        if (!lock.held() || !readFile(keyPath(certificate->keychain, certificate->sha1), der)) {
            return errSecItemNotFound;
        }
    }
    const unsigned char* cursor = der.data();
    // The key file holds PKCS#8 DER, and d2i_AutoPrivateKey works out the key type from it. The
    // raw bytes are zeroed straight after parsing, whether or not parsing succeeded.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
    OPENSSL_cleanse(der.data(), der.size());
    if (key == nullptr) {
        ERR_clear_error();
        return errSecDecode;
    }
    *privateKey = new __SecKey(key);
    return errSecSuccess;
}

OSStatus SecKeychainSetCertificateTrust(SecKeychainRef keychain, SecCertificateRef certificate, bool trusted)
{
    if (keychain == nullptr || certificate == nullptr) {
        return errSecParam;
    }
    KeychainLock lock(keychain->path, true);
    if (!lock.held()) {
        return errSecNoSuchKeychain;
    }
    // The certificate is stored first. A copy that is already present is accepted, and only an I/O
    // failure stops here.
    if (storeCertificate(keychain->path, certificate) == errSecIO) {
        return errSecIO;
    }
    std::vector<unsigned char> bytes;
    // A missing trust-settings file is treated as empty.
    readFile(keychain->path + "/trust-settings", bytes);
    std::stringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string text;
    std::string sha1, setting;
    // Earlier lines for the same certificate are dropped, and the new setting is appended.
    // Example: "aa trust\nbb deny\n" with bb set to trusted becomes "aa trust\nbb trust\n".
    while (lines >> sha1 >> setting) {
        if (sha1 != certificate->sha1) {
            text += sha1 + " " + setting + "\n";
        }
    }
    text += certificate->sha1 + (trusted ? " trust\n" : " deny\n");
    return writeFileAtomic(keychain->path, "trust-settings", reinterpret_cast<const unsigned char*>(text.data()),
                           text.size())
               ? errSecSuccess
               : errSecIO;
}
