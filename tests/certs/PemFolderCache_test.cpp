// The CA folders of the PEM store are kept between verifications: every
// change to a folder must still be seen by the next verification, also one
// made within the same clock tick, and an unchanged folder is not parsed again.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CFileCertStore.h"
#include "CPemFolderCache.h"
#include "CertFoldersFixture.h"
#include "ReturnCodes.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace {

class PemCaCacheTest : public CertFoldersTest {
protected:
    std::string caFile(const std::string& name) const { return caFolder() + "/" + name; }

    // Verifies the test server (with its intermediate) through a new user
    // store: true when trusted, false when only its source is untrusted.
    bool trusted() const
    {
        long result = -1;
        CFileCertStore store(result, "", CERT_STORE_FILE_USER);
        EXPECT_EQ(0, result);
        const std::vector<unsigned char> inter = ToDer(pki.inter.get());
        store.AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data());
        const std::vector<unsigned char> der = ToDer(pki.server.get());
        unsigned int reasons = 0;
        const unsigned long rc =
            store.VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL_SERVER,
                                          "localhost", reasons, eCertVerifyRevocationType(2), false);
        if (rc == 0 && reasons == 0) {
            return true;
        }
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, rc);
        EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED_SOURCE), reasons);
        return false;
    }

    // The root's PEM with its label spoilt: the same size, no certificate.
    std::string spoiltRoot() const
    {
        std::string text = ToPem(pki.root.get());
        text.replace(text.find("CERTIFICATE"), 11, "CERTIFICATX");
        return text;
    }

    const TestPki& pki = TestPki::get();
};

}  // namespace

TEST_F(PemCaCacheTest, EveryChangeToTheFolderIsSeenByTheNextVerification)
{
    EXPECT_FALSE(trusted());

    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    EXPECT_TRUE(trusted()) << "added";

    // Rewritten in place with as many bytes, within the same tick: the
    // times and the size may all stay the same.
    TempFolder::write(caFile("root.pem"), spoiltRoot());
    EXPECT_FALSE(trusted()) << "rewritten in place";
    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    EXPECT_TRUE(trusted()) << "rewritten back";

    // Replaced through a rename (another inode), then removed.
    TempFolder::write(caFile("next.tmp"), spoiltRoot());
    ASSERT_EQ(0, std::rename(caFile("next.tmp").c_str(), caFile("root.pem").c_str()));
    EXPECT_FALSE(trusted()) << "replaced";
    TempFolder::write(caFile("other.crt"), ToPem(pki.root.get()));
    EXPECT_TRUE(trusted()) << "second file added";
    ASSERT_EQ(0, std::remove(caFile("other.crt").c_str()));
    EXPECT_FALSE(trusted()) << "removed";

    // A file the store cannot read, then can.
    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    ASSERT_EQ(0, chmod(caFile("root.pem").c_str(), 0));
    if (geteuid() != 0) {  // root reads it anyway
        EXPECT_FALSE(trusted()) << "unreadable";
    }
    ASSERT_EQ(0, chmod(caFile("root.pem").c_str(), 0600));
    EXPECT_TRUE(trusted()) << "readable again";

    // The folder disappears, and comes back.
    std::system(("rm -rf '" + caFolder() + "'").c_str());
    EXPECT_FALSE(trusted()) << "folder gone";
    mkdir(caFolder().c_str(), 0700);
    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    EXPECT_TRUE(trusted()) << "folder back";
}

namespace {

// Counts the PEM certificates of a file.
void loadForCacheTest(const std::string&, bool readable, const std::string& bytes, CPemFolderCache::Parsed& parsed)
{
    parsed.collection = readable;
    BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    while (X509* certificate = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr)) {
        parsed.certificates.push_back(certificate);
    }
    ERR_clear_error();
    BIO_free(memory);
}

}  // namespace

TEST_F(PemCaCacheTest, RewritesWithinOneTimeStepAreSeen)
{
    // With times kept to the whole second, back-to-back rewrites of as many
    // bytes keep the file's size, inode and times.
    struct WholeSeconds {
        WholeSeconds() { CPemFolderCache::SetWholeSecondTimes(true); }
        ~WholeSeconds() { CPemFolderCache::SetWholeSecondTimes(false); }
    } wholeSeconds;
    const std::string good = ToPem(pki.root.get());
    const std::string spoilt = spoiltRoot();
    std::vector<CPemFolderCache::Entry> files;
    for (int i = 0; i < 6; ++i) {
        const bool writeGood = i % 2 == 0;
        TempFolder::write(caFile("root.pem"), writeGood ? good : spoilt);
        ASSERT_TRUE(CPemFolderCache::Read(caFolder() + "/", loadForCacheTest, files));
        ASSERT_EQ(1u, files.size());
        EXPECT_EQ(writeGood ? 1u : 0u, files[0].parsed->certificates.size()) << "rewrite " << i;
    }
}

TEST_F(PemCaCacheTest, UnchangedFilesAreNotParsedAgain)
{
    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    TempFolder::write(caFile("notes.txt"), "not a certificate");
    EXPECT_TRUE(trusted());
    const unsigned long loads = CPemFolderCache::LoadCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(trusted());
    }
    EXPECT_EQ(loads, CPemFolderCache::LoadCount());

    std::vector<CPemFolderCache::Entry> files;
    ASSERT_TRUE(CPemFolderCache::Read(caFolder() + "/", [](const std::string&, bool, const std::string&,
                                                           CPemFolderCache::Parsed&) { FAIL() << "parsed again"; },
                                      files));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(caFile("root.pem"), files[0].path);
    EXPECT_TRUE(files[0].parsed->collection);
    EXPECT_EQ(1u, files[0].parsed->certificates.size());
    EXPECT_FALSE(CPemFolderCache::Read(m_root / "no-such-folder/", nullptr, files));
    EXPECT_TRUE(files.empty());
}

TEST_F(PemCaCacheTest, StoresOnSeveralThreadsShareTheFolderWhileItChanges)
{
    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    std::atomic<bool> stop{false};
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15 && !stop; ++i) {
                trusted();  // either verdict, as the file changes under it
                ++verified;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        TempFolder::write(caFile(i % 2 == 0 ? "root.pem" : "extra.pem"),
                          i % 4 < 2 ? spoiltRoot() : ToPem(pki.root.get()));
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(verified.load(), 0);
    TempFolder::write(caFile("root.pem"), ToPem(pki.root.get()));
    std::remove(caFile("extra.pem").c_str());
    EXPECT_TRUE(trusted());
}
