/*
 * Tests COpensslUtility against the real OpenSSL error queue and key generation.
 * GetLastOpenSSLError is checked for reporting the newest queued error, fitting its text to the
 * buffer and emptying the queue. GenerateKey is checked for its buffer-size rule and its uppercase
 * hex output.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "COpensslUtility.h"
#include "ReturnCodes.h"

TEST(COpensslUtility, LastErrorDrainsQueue)
{
    COpensslUtility::InitOpenSSL(true);
    COpensslUtility::InitOpenSSL(false);
    // Clearing after both InitOpenSSL calls starts the checks from an empty error queue.
    ERR_clear_error();

    unsigned long error = 123;
    char text[64];
    // With nothing queued the call still succeeds: it resets error to 0 and writes "unknown".
    EXPECT_EQ(0u, COpensslUtility::GetLastOpenSSLError(error, text, sizeof(text)));
    EXPECT_EQ(0u, error);
    EXPECT_STREQ("unknown", text);
    // A null buffer or a zero size is refused before anything is written.
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(error, nullptr, 10));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(error, text, 0));

    // Two queued errors: the last one wins and the queue is empty after.
    EXPECT_EQ(nullptr, EVP_MD_fetch(nullptr, "no-such-digest", nullptr));
    // Each failed fetch queues its own error, so the queue holds two entries here.
    EXPECT_EQ(nullptr, EVP_CIPHER_fetch(nullptr, "no-such-cipher", nullptr));
    // ERR_peek_last_error reads the newest entry without removing it, giving the value the utility
    // must report.
    unsigned long last = ERR_peek_last_error();
    ASSERT_NE(0u, last);
    char small[8];
    EXPECT_EQ(0u, COpensslUtility::GetLastOpenSSLError(error, small, sizeof(small)));
    EXPECT_EQ(last, error);
    // An 8-byte buffer holds 7 characters of text plus the terminator, so longer error text is cut
    // to fit.
    EXPECT_EQ(7u, std::strlen(small));
    // After the call no error is left, so the older entry was dropped as well.
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(COpensslUtility, GenerateKeyWritesHex)
{
    char buffer[33];
    // 16 bytes need 32 hex digits plus a terminator, so a 32-byte buffer is one short.
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(buffer, 32, 16));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(nullptr, 33, 16));
    ASSERT_EQ(0u, COpensslUtility::GenerateKey(buffer, sizeof(buffer), 16));
    ASSERT_EQ(32u, std::strlen(buffer));
    for (char c : std::string(buffer))
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)));

    char other[33];
    ASSERT_EQ(0u, COpensslUtility::GenerateKey(other, sizeof(other), 16));
    // Two successive keys must differ.
    EXPECT_STRNE(buffer, other);

    char empty[1] = {'x'};
    // Zero bytes with a 1-byte buffer succeeds and writes only the terminator over the 'x'.
    EXPECT_EQ(0u, COpensslUtility::GenerateKey(empty, 1, 0));
    EXPECT_EQ('\0', empty[0]);
}
