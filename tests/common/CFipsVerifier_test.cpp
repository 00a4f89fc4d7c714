/*
 * Tests switching OpenSSL's FIPS mode through CFipsVerifier, along with its status texts.
 * sha256Works checks after each step that ordinary hashing still runs. FailingEnvironment
 * overrides the platform check to show that EnableFips returns that check's failure.
 */
#include <gtest/gtest.h>

#include <string>

#include <openssl/evp.h>

#include "CFipsVerifier.h"
#include "COpenSSLHash.h"
#include "ReturnCodes.h"

namespace {

bool sha256Works()
{
    long result = -1;
    COpenSSLHash hash(result, "sha256");
    std::string hex;
    // A SHA-256 digest is 32 bytes, so a working hash yields 64 hex characters.
    return result == 0 && hash.HashString("abc", hex) == 0 && hex.size() == 64;
}

class FailingEnvironment : public CFipsVerifier {
public:
    // When this check fails, EnableFips returns its code unchanged.
    unsigned long VerifyOSEnvironment() override { return FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM; }
};

}  // namespace

// This machine's OpenSSL ships no FIPS provider: switching on has to fail,
// report it, and leave the library usable in its normal mode.
TEST(CFipsVerifier, EnableFailsCleanlyWithoutFipsProvider)
{
    CFipsVerifier fips;
    ASSERT_FALSE(fips.IsFipsEnabled());
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, fips.EnableFips());
    EXPECT_FALSE(fips.IsFipsEnabled());
    EXPECT_TRUE(sha256Works());
    // DisableFips with FIPS already off succeeds and leaves hashing working.
    EXPECT_EQ(0u, fips.DisableFips());  // already off
    EXPECT_TRUE(sha256Works());
}

TEST(CFipsVerifier, AlreadyOnAndSwitchingBack)
{
    CFipsVerifier fips;
    // This sets the FIPS property in OpenSSL's default library context directly, so the verifier
    // finds it already on.
    ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
    EXPECT_TRUE(fips.IsFipsEnabled());
    EXPECT_EQ(0u, fips.EnableFips());
    EXPECT_EQ(0u, fips.DisableFips());
    EXPECT_FALSE(fips.IsFipsEnabled());
    EXPECT_TRUE(sha256Works());
}

TEST(CFipsVerifier, EnvironmentFailureIsReturned)
{
    FailingEnvironment fips;
    EXPECT_EQ(FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM, fips.EnableFips());
}

TEST(CFipsVerifier, StrictFlagAndStatusTexts)
{
    EXPECT_FALSE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(true);
    EXPECT_TRUE(CFipsVerifier::IsStrict());
    // The strict flag is static, so it is reset for the tests that follow.
    CFipsVerifier::SetStrict(false);

    EXPECT_EQ("FIPS is not currently supported on this platform.",
              CFipsVerifier::MapStatusToString(static_cast<long>(FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM)));
    EXPECT_EQ("The FIPS verification of the OpenSSL libraries have failed. Reinstalling Quarn Velmora might fix "
              "this issue.",
              CFipsVerifier::MapStatusToString(static_cast<long>(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED)));
    // Codes with no text of their own, including 0, get the generic message.
    EXPECT_EQ("Failed to verify FIPS mode.", CFipsVerifier::MapStatusToString(0));
    // The 32-bit code read as a negative number is not the same status.
    EXPECT_EQ("Failed to verify FIPS mode.",
              CFipsVerifier::MapStatusToString(static_cast<long>(static_cast<int>(0xFE35000A))));
}
