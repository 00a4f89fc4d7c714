/*
 * Holds a file, and its detached signature when one exists, open by descriptor, and runs signature
 * checks against those descriptors rather than against the path. Open first closes anything held,
 * then opens the file and tries path + ".sig"; a missing or non-regular signature leaves m_sigFd
 * at -1 without failing. Every check goes through throughView, which accepts only the exact
 * GetProcPath() string. It links a private temporary folder to the descriptors' proc paths, hands
 * the link path to the test verifier or the collective one, and then removes the folder. Close
 * resets all three members, and the destructor calls it.
 */
#include "COpenedSignedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "CVerifyFileSignatureCollective.h"
#include "ReturnCodes.h"
#include "process_descriptors.h"

namespace {

// Process-wide and not owned: whoever sets it has to keep the verifier alive until it is reset to
// null.
IVerifyFileSignature* g_verifierForTest = nullptr;

int openRegular(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NOCTTY
    // keeps a terminal device from becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info;
    // The type is checked on the opened descriptor, not on the path, so it holds for the very
    // object that is read later. Directories, FIFOs and devices are closed and refused.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

COpenedSignedFile::~COpenedSignedFile() { Close(); }

void COpenedSignedFile::SetVerifierForTest(IVerifyFileSignature* verifier) { g_verifierForTest = verifier; }

unsigned long COpenedSignedFile::Open(const std::string& path)
{
    // Closing first means a reopened object never keeps the previous file's descriptors, even when
    // this Open then fails.
    Close();
    if (path.empty())
        return GLOBAL_ERROR_BAD_PARAMETER;
    m_fd = openRegular(path);
    if (m_fd < 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to open %s: %s", path.c_str(), strerror(errno));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A failure here is not an error: m_sigFd stays -1, and throughView then creates no ".sig"
    // entry.
    m_sigFd = openRegular(path + ".sig");
    m_path = path;
    return 0;
}

void COpenedSignedFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_sigFd >= 0)
        close(m_sigFd);
    m_fd = -1;
    m_sigFd = -1;
    m_path.clear();
}

std::string COpenedSignedFile::GetProcPath() const { return m_fd >= 0 ? process_descriptor_path(m_fd) : std::string(); }

template <class Check>
unsigned long COpenedSignedFile::throughView(const char* file, Check check)
{
    // The comparison is plain string equality. With m_fd 7, only what process_descriptor_path(7)
    // returns is accepted; the original m_path is refused.
    if (m_fd < 0 || file == nullptr || GetProcPath() != file)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The signature layer finds a detached signature next to the file by
    // name; a private folder gives the opened file and its opened signature
    // such names. Its entries point at the descriptors, not at the paths.
    char folder[] = "/tmp/vpnsigXXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory with owner-only
    // permissions.
    if (mkdtemp(folder) == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "mkdtemp failed: %s", strerror(errno));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const size_t slash = m_path.rfind('/');
    // Only the last component of the opened path is kept. For example, "/opt/app/run.sh" gives
    // "<folder>/run.sh" and "<folder>/run.sh.sig".
    std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    // An empty component (a path ending in "/"), "." or ".." cannot name a link, so "file" is used
    // instead.
    if (name.empty() || name == "." || name == "..")
        name = "file";
    const std::string entry = std::string(folder) + "/" + name;
    const std::string sigEntry = entry + ".sig";
    unsigned long rc = 0;
    if (symlink(process_descriptor_path(m_fd).c_str(), entry.c_str()) != 0 ||
        (m_sigFd >= 0 && symlink(process_descriptor_path(m_sigFd).c_str(), sigEntry.c_str()) != 0)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "symlink failed: %s", strerror(errno));
        rc = GLOBAL_ERROR_UNEXPECTED;
    }
    if (rc == 0) {
        CVerifyFileSignatureCollective collective;
        IVerifyFileSignature& verifier = g_verifierForTest != nullptr ? *g_verifierForTest : collective;
        rc = check(verifier, entry.c_str());
    }
    // Runs on every outcome once the folder exists. Unlinking an entry that was never made simply
    // fails, and rmdir succeeds only after both entries are gone.
    unlink(sigEntry.c_str());
    unlink(entry.c_str());
    rmdir(folder);
    return rc;
}

unsigned long COpenedSignedFile::IsValid(const char* file, const char* signer, uint64_t killDate,
                                         const char* signingIdentifier, const char* minFileVersion)
{
    return throughView(file, [&](IVerifyFileSignature& verifier, const char* path) {
        return verifier.IsValid(path, signer, killDate, signingIdentifier, minFileVersion);
    });
}

unsigned long COpenedSignedFile::IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate,
                                         const char* signingIdentifier, const char* minFileVersion)
{
    return throughView(file, [&](IVerifyFileSignature& verifier, const char* path) {
        return verifier.IsValid(path, signers, killDate, signingIdentifier, minFileVersion);
    });
}

unsigned long COpenedSignedFile::GetTimestamp(const char* file, uint64_t& timestamp)
{
    // Zeroed first, so a refused parameter or a failed link leaves 0 rather than the caller's old
    // value.
    timestamp = 0;
    return throughView(file,
                       [&](IVerifyFileSignature& verifier, const char* path) { return verifier.GetTimestamp(path, timestamp); });
}
