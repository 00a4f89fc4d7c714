/*
 * Implements a certificate store over PEM folders, either one account's home folder or the machine
 * folder, each holding client/, ca/ and server/ subfolders. Enumeration reads the .pem and .crt
 * files of a type's folder. A client certificate counts only when a matching key file exists under
 * private/, and CA folders are read through CPemFolderCache with loadCaFile as its parser. Server
 * verification opens the peer certificate in a CFileCertificate, gives it the intermediates handed
 * in earlier, the CA folders' certificates as trust anchors and the store's pins, and returns its
 * result and reason bits. Intermediates are kept as DER records beside a parallel list of optional
 * decoded copies, which every add and clear must keep the same length and order.
 */
#include "CFileCertStore.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "CAppLog.h"
#include "CFileCertificate.h"
#include "COpenSSLCertUtils.h"
#include "CPemFolderCache.h"
#include "FileUtility.h"
#include "ReturnCodes.h"
#include "platform_paths.h"

// Shorthands for the debug log at error or warning importance; the RC forms take the callee's name
// and its result code, cast to unsigned for the logger.
#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

// Subfolder per certificate type, appended straight to the store folder. A type missing here, such
// as CERT_TYPE_UNKNOWN, makes enumerateCert fail with CERTIFICATE_ERROR_BAD_PARAMETER. The
// trailing slash lets file names be appended directly.
const std::unordered_map<uint32_t, const char*> CFileCertStore::sm_certTypeFolders = {
    {CERT_TYPE_CLIENT, "client/"},
    {CERT_TYPE_CA, "ca/"},
    {CERT_TYPE_SERVER, "server/"},
};

namespace {

// Starts and ends with a slash, so a home or opt folder, this and a type subfolder concatenate
// into a folder path that file names can follow.
const char kStoreSubfolder[] = "/.quarn/certificates/";

// Home folder of the account; the calling account's comes from the
// platform's home folder (which tests redirect). "" when unknown.
std::string homeOf(const std::string& user)
{
    // sysconf returns -1 when the system sets no limit, so the buffer then falls back to 16384
    // bytes for both lookups.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // An empty user, or one whose name equals the calling account's passwd name, means the
    // caller's own home. If the uid lookup fails, the name lookup below is tried instead.
    if (user.empty() ||
        (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
         found->pw_name != nullptr && user == found->pw_name)) {
        return platform_home_folder();
    }
    found = nullptr;
    // An unknown account or one without a home directory gives "", which determineStoreLocation
    // replaces with a path built from the user name.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::string();
    }
    return found->pw_dir;
}

// Reads a CA file for the folder cache as x509StackFromPEMFile and, when
// that fails, certObjFromPEMFile would, with the same messages.
void loadCaFile(const std::string& path, bool readable, const std::string& bytes, CPemFolderCache::Parsed& parsed)
{
    // The cache could not read the file. Both messages that the two file readers would have logged
    // are repeated, and parsed is left with neither a collection nor a first certificate.
    if (!readable) {
        LOG_E("BIO_new_file could not read file: %s. Please check file permissions.", path.c_str());
        LOG_E("fopen Could not read file: %s. Please check file permissions.", path.c_str());
        return;
    }
    // Parses the bytes the cache already read, so the file is not opened again here.
    BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    STACK_OF(X509_INFO)* infos =
        memory != nullptr ? PEM_X509_INFO_read_bio(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);
    if (infos != nullptr) {
        // Set whenever the info reader returns a stack, even one with no certificate in it;
        // enumerateCert then counts the file as found.
        parsed.collection = true;
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 != nullptr) {
                parsed.certificates.push_back(info->x509);
                // Clearing the entry's pointer keeps X509_INFO_free below from freeing the
                // certificate, whose reference now belongs to parsed.certificates.
                info->x509 = nullptr;
            }
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        return;
    }
    LOG_E("PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.", path.c_str());
    // Drops the failed read's errors so they cannot be picked up by a later OpenSSL error check on
    // this thread.
    ERR_clear_error();
    // A fresh BIO, because the first one was consumed by the failed read and freed. Only the
    // file's first certificate is taken in this fallback.
    memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    parsed.first = memory != nullptr ? PEM_read_bio_X509(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);
    if (parsed.first == nullptr) {
        LOG_E("PEM_read_X509 Could not convert file: %s to a X509 certificate", path.c_str());
        ERR_clear_error();
    }
}

// Releases its stack through COpenSSLCertUtils::FreeX509Stack when it leaves scope, so every
// return path in GetCertChain and verifyServer cleans up.
struct StackHolder {
    STACK_OF(X509)* stack = nullptr;
    ~StackHolder() { COpenSSLCertUtils::FreeX509Stack(stack); }
};

}  // namespace

CFileCertStore::CFileCertStore(long& result, const std::string& userName, unsigned int storeType)
    : CCertStore(storeType), m_userName(userName)
{
    // Revocation checking is off for this store: verifyServer passes this flag to Verify and
    // ignores the revocation argument it receives.
    m_revocationFlag = false;
    // The object is built even when the location fails; the caller learns of it only through
    // result.
    result = static_cast<long>(determineStoreLocation());
    if (result != 0) {
        LOG_RC_E("CFileCertStore::determineStoreLocation", result);
    }
}

CFileCertStore::~CFileCertStore()
{
    // Frees the references held in m_verificationX509, which the store owns.
    ClearVerificationCertificates();
}

unsigned long CFileCertStore::determineStoreLocation()
{
    // Looked up for every store type, though only the user store uses it.
    const std::string home = homeOf(m_userName);
    if (m_storeType == CERT_STORE_FILE_MACHINE) {
        m_storeFolder = platform_opt_folder() + kStoreSubfolder;
    } else if (m_storeType == CERT_STORE_FILE_USER) {
        // With a home folder of /h, the result is /h/.quarn/certificates/. When the home is
        // unknown, user u gives /u/.quarn/certificates/ instead.
        m_storeFolder = home.empty() ? "/" + m_userName + kStoreSubfolder : home + kStoreSubfolder;
    } else {
        // Any store type other than the two file types has no folder, and the constructor reports
        // this code.
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long CFileCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates)
{
    // Only CERT_TYPE_UNKNOWN is rejected here; other unmapped types are rejected by enumerateCert.
    if (type == CERT_TYPE_UNKNOWN) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = enumerateCert(certificates, nullptr, type);
    // Not-found is the normal result for an empty or missing folder. It is returned to the caller
    // but not logged.
    if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) {
        LOG_RC_E("CFileCertStore::enumerateCert", rc);
    }
    return rc;
}

// When stack is not null, CA certificates are also pushed onto it, each with its own reference.
// For client and server types the stack is not touched.
unsigned long CFileCertStore::enumerateCert(std::list<CCertificate*>& list, STACK_OF(X509)* stack, eCertType type)
{
    auto subfolder = sm_certTypeFolders.find(type);
    if (subfolder == sm_certTypeFolders.end()) {
        LOG_E("Invalid cert type.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::vector<std::string> folders{m_storeFolder + subfolder->second};
    // A user store also trusts the machine's CAs. Its own CA folder is read first, then the
    // machine folder.
    if (type == CERT_TYPE_CA && m_storeType == CERT_STORE_FILE_USER) {
        folders.push_back(platform_opt_folder() + kStoreSubfolder + subfolder->second);
    }
    // Stays not-found until any folder yields a certificate. After that, the per-folder warning is
    // no longer logged for later folders.
    unsigned long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    if (type == CERT_TYPE_CA) {
        // CA folders come from the cache: a file is parsed again only when it changed.
        std::vector<CPemFolderCache::Entry> files;
        for (const std::string& folder : folders) {
            if (!CPemFolderCache::Read(folder, loadCaFile, files)) {
                continue;
            }
            for (const CPemFolderCache::Entry& file : files) {
                // Certificates of a file read as a collection go only onto the stack. The list
                // gets CFileCertificate objects only for files read by the single-certificate
                // fallback, so Enumerate of CAs can return 0 with an empty list.
                if (file.parsed->collection) {
                    for (X509* certificate : file.parsed->certificates) {
                        // X509_up_ref returns 1 on success, giving the stack its own reference
                        // while the cache keeps its own. A failed push returns 0, and that extra
                        // reference is dropped.
                        if (stack != nullptr && X509_up_ref(certificate) == 1 &&
                            sk_X509_push(stack, certificate) == 0) {
                            X509_free(certificate);
                        }
                    }
                    result = 0;
                    continue;
                }
                if (file.parsed->first == nullptr) {
                    continue;
                }
                long made = 0;
                CFileCertificate* certificate =
                    new CFileCertificate(made, m_storeType, file.parsed->first, file.path, std::string());
                if (made != 0) {
                    VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CFileCertificate", static_cast<unsigned int>(made),
                                   "Error creating CFileCertificate object.");
                    delete certificate;
                    continue;
                }
                list.push_back(certificate);
                result = 0;
            }
            if (result == CERTSTORE_ERROR_CERT_NOT_FOUND) {
                LOG_W("Could not acquire any X509 certificates in the %s directory.", folder.c_str());
            }
        }
        return result;
    }
    for (const std::string& folder : folders) {
        // A folder that cannot be opened is skipped without a warning, because the warning below
        // is never reached for it.
        DIR* directory = opendir(folder.c_str());
        if (directory == nullptr) {
            continue;
        }
        while (struct dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            const std::string extension = FileUtility::getFileExtension(name);
            // Only files with the extensions pem and crt are read; all other entries, including .
            // and .., are skipped.
            if (extension != "pem" && extension != "crt") {
                continue;
            }
            const std::string path = folder + name;
            std::string keyPath;
            if (type == CERT_TYPE_CLIENT) {
                // Removes the 4 characters of ".pem" or ".crt"; for example, vpn.pem needs
                // private/vpn.key in the same folder.
                keyPath = folder + "private/" + name.substr(0, name.size() - 4) + ".key";
                struct stat info;
                // Only the key file's existence is checked here. A missing key skips the
                // certificate with a warning carrying errno.
                if (stat(keyPath.c_str(), &info) != 0) {
                    VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "_tstat", static_cast<unsigned int>(errno),
                                   "missing private key for client cert file: %s", path.c_str());
                    continue;
                }
            }
            CFileCertificate* certificate = nullptr;
            // Failures are already logged inside certObjFromPEMFile, and the file is simply left
            // out.
            if (certObjFromPEMFile(path, keyPath, m_storeType, certificate) == 0) {
                list.push_back(certificate);
                result = 0;
            }
        }
        closedir(directory);
        if (result == CERTSTORE_ERROR_CERT_NOT_FOUND) {
            LOG_W("Could not acquire any X509 certificates in the %s directory.", folder.c_str());
        }
    }
    return result;
}

// Collects every certificate of a PEM file onto stack; with a null stack the file is only parsed.
// It returns 0 even when the file holds no certificate.
unsigned long CFileCertStore::x509StackFromPEMFile(const std::string& path, STACK_OF(X509)* stack)
{
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
        LOG_E("BIO_new_file could not read file: %s. Please check file permissions.", path.c_str());
        ERR_clear_error();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(file, nullptr, nullptr, nullptr);
    BIO_free(file);
    if (infos == nullptr) {
        LOG_E("PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.", path.c_str());
        ERR_clear_error();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 == nullptr) {
            continue;
        }
        // sk_X509_push returns the new count, which is nonzero on success. Only then does
        // ownership move to the stack; otherwise X509_INFO_free frees the certificate with its
        // entry.
        if (stack != nullptr && sk_X509_push(stack, info->x509) != 0) {
            info->x509 = nullptr;  // the stack owns it now
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return 0;
}

unsigned long CFileCertStore::certObjFromPEMFile(const std::string& certificatePath, const std::string& keyPath,
                                                 unsigned int storeType, CFileCertificate*& certificate)
{
    certificate = nullptr;
    FILE* file = std::fopen(certificatePath.c_str(), "r");
    if (file == nullptr) {
        LOG_E("fopen Could not read file: %s. Please check file permissions.", certificatePath.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // Reads only the file's first certificate.
    X509* read = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (read == nullptr) {
        LOG_E("PEM_read_X509 Could not convert file: %s to a X509 certificate", certificatePath.c_str());
        ERR_clear_error();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    long result = 0;
    CFileCertificate* made = new CFileCertificate(result, storeType, read, certificatePath, keyPath);
    // read is freed right after construction whatever the result, so this function keeps no
    // reference of its own.
    X509_free(read);
    if (result != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CFileCertificate", static_cast<unsigned int>(result),
                       "Error creating CFileCertificate object.");
        // On failure the object is deleted and certificate stays null, as set on entry.
        delete made;
        return static_cast<unsigned long>(result);
    }
    certificate = made;
    return 0;
}

unsigned long CFileCertStore::OpenCertificate(unsigned int length, const unsigned char* der,
                                              CCertificate*& certificate)
{
    certificate = nullptr;
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return openWith([&](CFileCertificate& made) { return made.Open(length, der); }, certificate);
}

unsigned long CFileCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    // chain must start empty, because a failure part-way through frees the whole list.
    if (certificate == nullptr || !chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509* decoded = X509_new();
    StackHolder candidates;
    StackHolder result;
    candidates.stack = sk_X509_new_null();
    result.stack = sk_X509_new_null();
    if (decoded == nullptr) {
        LOG_RC_E("X509_new", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // Frees decoded on every return after this point; it is declared only once decoded is known
    // not to be null.
    struct X509Holder {
        X509* x;
        ~X509Holder() { X509_free(x); }
    } decodedHolder{decoded};
    if (candidates.stack == nullptr || result.stack == nullptr) {
        LOG_RC_E("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::list<CCertificate*> unused;
    // Called only for the CA stack it fills. The CFileCertificate objects it also makes are freed
    // at once.
    unsigned long rc = enumerateCert(unused, candidates.stack, CERT_TYPE_CA);
    FreeCertList(unused);
    // A failed CA lookup is only a warning, and the chain is still built from the intermediates.
    if (rc != 0) {
        LOG_RC_W("enumerateCert", rc);
    }
    for (const CERT_ODO& record : m_verificationCerts) {
        X509* intermediate = X509_new();
        if (intermediate == nullptr) {
            continue;
        }
        rc = COpenSSLCertUtils::GetX509FromDER(record.length, record.der.data(), intermediate);
        // A DER record that fails to decode, or a certificate the stack cannot take, is freed and
        // skipped.
        if (rc != 0 || sk_X509_push(candidates.stack, intermediate) == 0) {
            LOG_RC_W("COpenSSLCertUtils::GetX509FromDER", rc);
            X509_free(intermediate);
        }
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    // The DER buffer is allocated by the certificate and released with delete[] just below.
    rc = certificate->GetCertDERAlloc(length, der);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    rc = COpenSSLCertUtils::GetX509FromDER(length, der, decoded);
    delete[] der;
    if (rc != 0) {
        LOG_RC_W("COpenSSLCertUtils::GetX509FromDER", rc);
        return rc;
    }
    rc = COpenSSLCertUtils::GetCertChain(decoded, candidates.stack, result.stack);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetCertChain", rc);
        return rc;
    }
    for (int i = 0; i < sk_X509_num(result.stack); ++i) {
        long made = 0;
        // On the first member that fails to wrap, the chain built so far is freed and that error
        // is returned.
        CFileCertificate* member = new CFileCertificate(made, m_storeType, sk_X509_value(result.stack, i));
        if (made != 0) {
            delete member;
            LOG_RC_E("CFileCertificate", made);
            FreeCertList(chain);
            return static_cast<unsigned long>(made);
        }
        chain.push_back(member);
    }
    return 0;
}

unsigned long CFileCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    const size_t before = m_verificationCerts.size();
    unsigned long rc = addVerificationCert(m_verificationCerts, length, der);
    // addVerificationCert may leave the list unchanged. A null entry is added only when a record
    // was added, keeping both lists in step; null means verifyServer uses the DER.
    if (m_verificationCerts.size() != before) {
        m_verificationX509.push_back(nullptr);
    }
    return rc;
}

unsigned long CFileCertStore::AddParsedVerificationCertificate(X509* x509)
{
    // With a null output pointer, i2d_X509 returns only the encoded length. Zero or less, from a
    // null or unencodable certificate, is a bad parameter.
    const int length = x509 != nullptr ? i2d_X509(x509, nullptr) : 0;
    if (length <= 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    // The second call writes the DER and advances cursor; a length different from the first pass
    // is a provider error.
    if (i2d_X509(x509, &cursor) != length) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    const size_t before = m_verificationCerts.size();
    unsigned long rc = addVerificationCert(m_verificationCerts, static_cast<unsigned int>(der.size()), der.data());
    if (m_verificationCerts.size() != before) {
        // The decoded copy is kept with its own reference, freed by ClearVerificationCertificates.
        // If the reference fails, null is stored and verification falls back to the DER.
        m_verificationX509.push_back(X509_up_ref(x509) == 1 ? x509 : nullptr);
    }
    return rc;
}

unsigned long CFileCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    for (X509* certificate : m_verificationX509) {
        // X509_free does nothing for null, so entries stored for DER-only records need no check.
        X509_free(certificate);
    }
    m_verificationX509.clear();
    return 0;
}

unsigned long CFileCertStore::OpenParsedCertificate(X509* x509, CCertificate*& certificate)
{
    certificate = nullptr;
    if (x509 == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return openWith([&](CFileCertificate& made) { return made.OpenShared(x509); }, certificate);
}

unsigned long CFileCertStore::openWith(const std::function<unsigned long(CFileCertificate&)>& open,
                                       CCertificate*& certificate)
{
    long result = 0;
    CFileCertificate* made = new CFileCertificate(result, m_storeType);
    // Handed out before any check, so the caller owns the object in every outcome, including a
    // failed construction or open.
    certificate = made;
    if (result != 0) {
        LOG_RC_E("CFileCertificate", result);
        return static_cast<unsigned long>(result);
    }
    unsigned long rc = open(*made);
    if (rc != 0) {
        LOG_RC_E("CFileCertificate::Open", rc);
    }
    return rc;
}

unsigned long CFileCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                      eCertContextID context, const char* hostName,
                                                      unsigned int& confirmReasons, eCertVerifyRevocationType,
                                                      bool)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return verifyServer(nullptr, length, der, context, hostName, confirmReasons);
}

unsigned long CFileCertStore::VerifyParsedServerCertificate(X509* x509, eCertContextID context, const char* hostName,
                                                            unsigned int& confirmReasons, eCertVerifyRevocationType,
                                                            bool)
{
    if (x509 == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return verifyServer(x509, 0, nullptr, context, hostName, confirmReasons);
}

unsigned long CFileCertStore::verifyServer(X509* leaf, unsigned int length, const unsigned char* der,
                                           eCertContextID context, const char* hostName,
                                           unsigned int& confirmReasons)
{
    long made = 0;
    CFileCertificate certificate(made, m_storeType);
    // A parsed leaf is opened with OpenShared, a DER one with Open. If opening fails, no
    // verification runs and that error is returned.
    unsigned long rc = leaf != nullptr ? certificate.OpenShared(leaf) : certificate.Open(length, der);
    if (rc != 0) {
        LOG_RC_E("CFileCertificate::Open", rc);
    } else {
        // Walks both intermediate lists together. A decoded copy is preferred, and its DER record
        // is used when the copy is null or the decoded list is shorter.
        auto decoded = m_verificationX509.begin();
        for (const CERT_ODO& record : m_verificationCerts) {
            X509* parsed = decoded != m_verificationX509.end() ? *decoded++ : nullptr;
            unsigned long added = parsed != nullptr ? certificate.AddVerificationX509(parsed)
                                                    : certificate.AddVerificationCert(record.length, record.der.data());
            if (added != 0) {
                LOG_RC_W("CFileCertificate::AddVerificationCert", added);
            }
        }
        StackHolder anchors;
        anchors.stack = sk_X509_new_null();
        if (anchors.stack == nullptr) {
            LOG_RC_E("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
            rc = CERTSTORE_ERROR_PROVIDER_ERROR;
        } else {
            std::list<CCertificate*> unused;
            // Trust anchors are the CA folders' certificates, which for a user store include the
            // machine CA folder.
            unsigned long found = enumerateCert(unused, anchors.stack, CERT_TYPE_CA);
            FreeCertList(unused);
            if (found != 0 && found != CERTSTORE_ERROR_CERT_NOT_FOUND) {
                LOG_RC_W("CFileCertStore::enumerateCert", found);
            }
            // SetTrusted is called only when at least one anchor was found; a failure there is
            // only a warning.
            if (sk_X509_num(anchors.stack) > 0) {
                unsigned long trusted = certificate.SetTrusted(anchors.stack);
                if (trusted != 0) {
                    LOG_RC_W("CFileCertificate::setTrusted", trusted);
                }
            }
            // The pins are those set on this store; the collective store sets them before each
            // verification.
            certificate.SetCertificatePinList(m_certificatePinList);
            rc = certificate.Verify(context, m_revocationFlag, hostName, confirmReasons);
            // The listed codes are expected verification outcomes, such as ask-user, name,
            // key-usage, policy and OCSP failures, and are returned without an error log. Any
            // other code is logged. Both paths return rc unchanged.
            switch (rc) {
            case 0:
            case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
            case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
            case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
            case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
            case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
            case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
            case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
            case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
            case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
            case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
            case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
            case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
            case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
            case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
            case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
            case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR: break;
            default: LOG_RC_E("CFileCertificate::Verify", rc); break;
            }
        }
    }
    // Also applies to bits present on entry or left after a failed open. For example,
    // CERT_CONFIRM_KEY_TOO_SHORT from Verify also yields CERT_CONFIRM_NOT_FIPS_COMPLIANT.
    if ((confirmReasons & (CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_KEY_TOO_SHORT)) != 0) {
        confirmReasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT;
    }
    return rc;
}

unsigned long CFileCertStore::ImportPKCS12(unsigned int, const unsigned char*, const std::string&,
                                           const std::string&, CCertificate*&)
{
    // Importing is not supported for PEM folders, and certificate is left untouched.
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

unsigned long CFileCertStore::ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType,
                                                CCertificate**)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

bool CFileCertStore::FindCertInStore(const std::vector<unsigned char>&, eCertType)
{
    // Lookup is not supported, so every query reports not found, whatever the type.
    return false;
}

bool CFileCertStore::ExternalVerificationNeeded()
{
    // Unconditional for this store, whatever its type or folder.
    return true;
}
