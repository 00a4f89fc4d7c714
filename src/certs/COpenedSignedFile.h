// A file held open from its signature check to its use. The check reads the
// opened file (and its detached signature "<file>.sig" when there is one)
// through /proc/self/fd, and the caller loads or runs that same opened file
// by GetProcPath(), so a file renamed or replaced on disk after the check is
// never the one used. One owner, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IVerifyFileSignature.h"

class COpenedSignedFile : public IVerifyFileSignature {
public:
    COpenedSignedFile() = default;
    // Closes the descriptors.
    ~COpenedSignedFile() override;
    COpenedSignedFile(const COpenedSignedFile&) = delete;
    COpenedSignedFile& operator=(const COpenedSignedFile&) = delete;

    // Opens path read-only and close-on-exec (a symbolic link as the last
    // component is refused), and path + ".sig" when that exists. 0;
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path; GLOBAL_ERROR_UNEXPECTED
    // when the file cannot be opened or is not a regular file.
    unsigned long Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor of the opened file; -1 when none is open. A child that
    // keeps it open (CProcessApi's inheritFd) reads the file by GetProcPath().
    int GetFd() const { return m_fd; }
    // "/proc/self/fd/<n>" of the opened file; empty when none is open.
    std::string GetProcPath() const;
    // The path given to Open.
    const std::string& GetPath() const { return m_path; }

    // Checks the opened file: `file` has to be GetProcPath()
    // (CERTIFICATE_ERROR_BAD_PARAMETER otherwise, also when nothing is open).
    // The check itself is the collective file-signature check.
    unsigned long IsValid(const char* file, const char* signer, uint64_t killDate, const char* signingIdentifier,
                          const char* minFileVersion) override;
    unsigned long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate,
                          const char* signingIdentifier, const char* minFileVersion) override;
    unsigned long GetTimestamp(const char* file, uint64_t& timestamp) override;

    // Test seam: the check used in place of the collective one (null
    // restores it). It is handed a path that reads the opened file.
    static void SetVerifierForTest(IVerifyFileSignature* verifier);

private:
    // Runs check on a private folder whose entry reads the opened file (and
    // whose ".sig" entry reads the opened signature); removes the folder.
    template <class Check>
    unsigned long throughView(const char* file, Check check);

    int m_fd = -1;
    int m_sigFd = -1;
    std::string m_path;
};
