// A file checked and used through one opened descriptor.
#include <gtest/gtest.h>
#include <dirent.h>
#include <openssl/cms.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "COpenedSignedFile.h"
#include "ReturnCodes.h"
#include "SecStaticCode.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace {

// Counts the entries in /tmp whose names begin with "vpnsig", so a test can compare the count
// before and after a check. A name shorter than six characters fails the compare and is not
// counted.
int viewFolders()
{
    int count = 0;
    if (DIR* dir = opendir("/tmp")) {
        while (dirent* entry = readdir(dir))
            count += std::string(entry->d_name).compare(0, 6, "vpnsig") == 0 ? 1 : 0;
        closedir(dir);
    }
    return count;
}

class OpenedSignedFileTest : public ::testing::Test {
protected:
    // Builds a one-level PKI: a self-signed CA root and a signer it issued, whose OU carries the
    // team id that check passes. Only the root is written out, and the signing root path is
    // pointed at it.
    void SetUp() override
    {
        m_rootKey = MakeEcKey("P-256");
        m_root = CertBuilder()
                     .subject("CN", "Opened File Test Root")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .extension("keyUsage", "critical,keyCertSign")
                     .build(m_rootKey.get());
        m_key = MakeEcKey("P-256");
        m_signer = CertBuilder()
                       .subject("CN", "Opened File Signer")
                       .subject("OU", "TEAM000001")
                       .extension("keyUsage", "critical,digitalSignature")
                       .issuer(m_root.get(), m_rootKey.get())
                       .serial(2)
                       .build(m_key.get());
        TempFolder::write(m_folder / "root.pem", ToPem(m_root.get()));
        SecCodeSetSigningRootPath((m_folder / "root.pem").c_str());
    }
    // The signing root path is process-wide state, so it is reset to keep later tests from using
    // this test's root.
    void TearDown() override { SecCodeSetSigningRootPath(nullptr); }

    // Writes content under the given name and a detached CMS signature beside it as name + ".sig".
    // CMS_PARTIAL lets the signer be added before CMS_final, and CMS_BINARY signs the bytes
    // without text translation. The signing time is set one minute in the past.
    std::string signedFile(const std::string& name, const std::string& content)
    {
        const std::string path = m_folder / name;
        TempFolder::write(path, content);
        const unsigned int flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY;
        CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
        CMS_SignerInfo* info = CMS_add1_signer(cms, m_signer.get(), m_key.get(), EVP_sha256(), 0);
        ASN1_TIME* when = ASN1_TIME_set(nullptr, std::time(nullptr) - 60);
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, when->type, when, -1);
        ASN1_TIME_free(when);
        BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
        unsigned char* der = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &der);
        TempFolder::write(path + ".sig", std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
        OPENSSL_free(der);
        BIO_free(data);
        CMS_ContentInfo_free(cms);
        return path;
    }
    unsigned long check(COpenedSignedFile& file)
    {
        // Validates through the descriptor's /proc path, the only path IsValid accepts, with the
        // team id the signer carries.
        return file.IsValid(file.GetProcPath().c_str(), "TEAM000001", 1577836800, nullptr, nullptr);
    }

    TempFolder m_folder;
    KeyPtr m_rootKey, m_key;
    CertPtr m_root, m_signer;
};

}  // namespace

TEST_F(OpenedSignedFileTest, ChecksTheOpenedFileEvenAfterItIsReplacedOnDisk)
{
    const int foldersBefore = viewFolders();
    const std::string path = signedFile("module.so", "signed module bytes");
    COpenedSignedFile file;
    ASSERT_EQ(0u, file.Open(path));
    // Open keeps a descriptor, and the path handed to checks is that descriptor's /proc/self/fd
    // entry.
    EXPECT_EQ("/proc/self/fd/" + std::to_string(file.GetFd()), file.GetProcPath());
    // Another file renamed over the path (signature included) does not change
    // what the opened file is.
    TempFolder::write(m_folder / "other", "other bytes");
    ASSERT_EQ(0, rename((m_folder / "other").c_str(), path.c_str()));
    ASSERT_EQ(0, unlink((path + ".sig").c_str()));
    // Both the file and its signature are gone from disk, yet the check still passes, because it
    // works on what the descriptor opened.
    EXPECT_EQ(0u, check(file));
    EXPECT_EQ("signed module bytes", TempFolder::read(file.GetProcPath()));
    EXPECT_EQ(foldersBefore, viewFolders()) << "the check leaves no folder behind";

    // A fresh Open of the same path picks up the replacing file, which has no .sig beside it, so
    // its check fails.
    COpenedSignedFile swapped;
    ASSERT_EQ(0u, swapped.Open(path));
    EXPECT_NE(0u, check(swapped)) << "the file now on disk carries no signature";
}

TEST_F(OpenedSignedFileTest, RefusesWhatItDidNotOpen)
{
    const std::string path = signedFile("module.so", "signed module bytes");
    COpenedSignedFile file;
    // Before Open there is no opened file, so any path is refused.
    EXPECT_EQ(static_cast<unsigned long>(CERTIFICATE_ERROR_BAD_PARAMETER),
              file.IsValid(path.c_str(), "TEAM000001", 1, nullptr, nullptr));
    ASSERT_EQ(0u, file.Open(path));
    // Only the opened file's own path is checked.
    EXPECT_EQ(static_cast<unsigned long>(CERTIFICATE_ERROR_BAD_PARAMETER),
              file.IsValid(path.c_str(), "TEAM000001", 1, nullptr, nullptr));
    // The right file checked against a team id the signer does not carry fails.
    EXPECT_NE(0u, file.IsValid(file.GetProcPath().c_str(), "OTHERTEAM1", 1577836800, nullptr, nullptr));

    // Open refuses a symlink and a folder with GLOBAL_ERROR_UNEXPECTED, and an empty path with
    // GLOBAL_ERROR_BAD_PARAMETER. After these failures the proc path is still empty.
    ASSERT_EQ(0, symlink(path.c_str(), (m_folder / "link.so").c_str()));
    COpenedSignedFile link;
    EXPECT_EQ(static_cast<unsigned long>(GLOBAL_ERROR_UNEXPECTED), link.Open(m_folder / "link.so"));
    EXPECT_EQ(static_cast<unsigned long>(GLOBAL_ERROR_UNEXPECTED), link.Open(m_folder.path()));
    EXPECT_EQ(static_cast<unsigned long>(GLOBAL_ERROR_BAD_PARAMETER), link.Open(""));
    EXPECT_EQ("", link.GetProcPath());
}
