// Switches OpenSSL's default library context into and out of FIPS mode (the
// "fips" provider and the fips=yes default property), and holds the
// process-wide strict-trust flag. Results are FIPSVERIFIER codes.
#pragma once

#include <string>

class CFipsVerifier {
public:
    CFipsVerifier();
    virtual ~CFipsVerifier();

    // Operating-system prerequisites of FIPS mode; none here, returns 0.
    virtual unsigned long VerifyOSEnvironment();
    // Loads the FIPS provider and makes it the default; 0 when already on.
    // FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED when the library offers no
    // FIPS provider; the mode is then unchanged.
    virtual unsigned long EnableFips();
    // Back to the default provider; 0 when already off.
    virtual unsigned long DisableFips();
    // Whether OpenSSL fetches FIPS implementations by default.
    virtual bool IsFipsEnabled();

    static void SetStrict(bool strict);
    static bool IsStrict();

    // User-visible English text for a FIPS status code.
    static std::string MapStatusToString(long status);
};
