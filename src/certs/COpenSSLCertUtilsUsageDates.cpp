// COpenSSLCertUtils on key usages and dates: usage bits and extended usages
// with their filters, validity dates, a small UTC calendar and OCSP addresses.
#include "COpenSSLCertUtils.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "COpenSSLCertUtilsPrivate.h"
#include "CVerifyExtKeyUsage.h"
#include "CVerifyKeyUsage.h"
#include "ReturnCodes.h"

// ---------------------------------------------------------------- key usages

unsigned long COpenSSLCertUtils::GetKUFromCert(const X509* certificate, unsigned long& usage)
{
    // usage is not written on any failure path, so callers see their previous value then.
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    ASN1_BIT_STRING* bits =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    if (bits == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    unsigned long rc = CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    // A key-usage bit string of zero length counts as having no entry.
    int length = ASN1_STRING_length(bits);
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    if (length > 0 && data != nullptr) {
        // The first octet holds the first eight bits with digitalSignature in 0x80. For example,
        // 0xA0 means digitalSignature plus keyEncipherment. The second octet is shifted up by 8,
        // so decipherOnly becomes 0x8000.
        usage = data[0];
        if (length > 1) {
            usage |= static_cast<unsigned long>(data[1]) << 8;
        }
        rc = 0;
    }
    ASN1_BIT_STRING_free(bits);
    return rc;
}

unsigned long COpenSSLCertUtils::GetEKUFromCert(const X509* certificate, std::list<std::string>& usages)
{
    usages.clear();
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EXTENDED_KEY_USAGE* eku =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    if (eku == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(eku, i);
        if (object == nullptr) {
            LOG_W("EKU object is NULL");
            continue;
        }
        // With the last argument 1, OBJ_obj2txt gives the dotted form, such as 1.3.6.1.5.5.7.3.1,
        // never a name. The first call only measures the length.
        int length = OBJ_obj2txt(nullptr, 0, object, 1);
        if (length <= 0) {
            LOG_W("Error while reading EKU object");
            continue;
        }
        // One extra byte for the terminator, which OBJ_obj2txt counts within its buffer size.
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        if (OBJ_obj2txt(text.data(), length + 1, object, 1) <= 0) {
            LOG_W("Error while reading EKU object");
            continue;
        }
        // Entries that cannot be read are skipped with a warning. They do not fail the call, so
        // the list may be shorter than the extension.
        usages.push_back(text.data());
    }
    EXTENDED_KEY_USAGE_free(eku);
    return 0;
}

unsigned long COpenSSLCertUtils::VerifyKeyUsage(const X509* certificate, std::string filter)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (filter.empty()) {
        LOG_E("Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long usage = 0;
    unsigned long rc = GetKUFromCert(certificate, usage);
    // A certificate without the extension becomes the verifier's own not-found code, and it is not
    // logged.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    rc = CVerifyKeyUsage::Verify(filter, usage);
    if (rc != 0) {
        LOG_RC_E("CVerifyKeyUsage::Verify", rc);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* certificate, std::string filter, bool matchAll)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (filter.empty()) {
        LOG_E("Extended Key Usage to verify is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> usages;
    unsigned long rc = GetEKUFromCert(certificate, usages);
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetEKUFromCert", rc);
        return rc;
    }
    // matchAll selects which CVerifyExtKeyUsage check judges the list.
    if (matchAll) {
        rc = CVerifyExtKeyUsage::Verify(filter, usages);
        if (rc != 0) {
            LOG_RC_E("CVerifyExtKeyUsage::Verify", rc);
        }
    } else {
        rc = CVerifyExtKeyUsage::VerifyMatchOne(filter, usages);
        if (rc != 0) {
            LOG_RC_E("CVerifyExtKeyUsage::VerifyMatchOne", rc);
        }
    }
    return rc;
}

// ---------------------------------------------------------------- dates and time

unsigned long COpenSSLCertUtils::VerifyCertDate(const X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    // X509_cmp_time returns 0 on an unreadable time, so a null or malformed date is reported as
    // INVALID_TIMESTAMP. A positive result means notBefore is still in the future.
    int cmp = notBefore != nullptr ? X509_cmp_time(notBefore, nullptr) : 0;
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp > 0) {
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    }
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    cmp = notAfter != nullptr ? X509_cmp_time(notAfter, nullptr) : 0;
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // Negative means notAfter lies before now.
    if (cmp < 0) {
        return CERTIFICATE_ERROR_EXPIRED;
    }
    return 0;
}

int COpenSSLCertUtils::CompareTime(const ASN1_TIME* time, long* reference)
{
    if (time == nullptr) {
        return 0;
    }
    if (reference == nullptr) {
        return X509_cmp_time(time, nullptr);
    }
    // reference holds seconds since 1970 as long. It is converted to time_t for X509_cmp_time.
    time_t when = static_cast<time_t>(*reference);
    return X509_cmp_time(time, &when);
}

// Days before each month: row 0 for common years, row 1 for leap years. They differ from March
// onward, for example 59 against 60 at index 2.
static const int kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

static bool isLeapYear(long long year)
{
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

static int twoDigits(const char* text)
{
    // Characters are not checked to be digits; the length checks in the caller are the only guard.
    return (text[0] - '0') * 10 + (text[1] - '0');
}

long long COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* time)
{
    if (time == nullptr) {
        return 0;
    }
    int type = ASN1_STRING_type(time);
    int length = ASN1_STRING_length(time);
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    bool general = type == V_ASN1_GENERALIZEDTIME;
    // UTCTime needs at least YYMMDDHHMMSSZ, which is 13 characters. GeneralizedTime needs
    // YYYYMMDDHHMMSSZ, which is 15. Fractional seconds are not read.
    if ((type != V_ASN1_UTCTIME && !general) || text == nullptr || length < (general ? 15 : 13)) {
        return 0;
    }
    tm fields;
    std::memset(&fields, 0, sizeof(fields));
    int year;
    if (general) {
        year = twoDigits(text) * 100 + twoDigits(text + 2);
        text += 4;
    } else {
        year = twoDigits(text);
        // Two-digit years 50–99 mean 1950–1999, and 00–49 mean 2000–2049.
        year += (year >= 50) ? 1900 : 2000;
        text += 2;
    }
    fields.tm_year = year - 1900;
    fields.tm_mon = twoDigits(text) - 1;
    fields.tm_mday = twoDigits(text + 2);
    fields.tm_hour = twoDigits(text + 4);
    fields.tm_min = twoDigits(text + 6);
    fields.tm_sec = twoDigits(text + 8);
    const char* zone = text + 10;
    long long offsetMinutes = 0;
    // A zone is read only when the text is long enough for a sign and four digits. An offset of
    // +0130 gives 90 minutes.
    if (*zone != 'Z' && length >= (general ? 19 : 17)) {
        offsetMinutes = twoDigits(zone + 1) * 60 + twoDigits(zone + 3);
        if (*zone == '-') {
            offsetMinutes = -offsetMinutes;
        }
    }
    long long seconds = TimeGM(&fields);
    if (seconds == -1) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "TimeGM", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return 0;
    }
    // Subtracting the offset converts local time to UTC. For example, 12:00+0130 becomes 10:30
    // UTC.
    return seconds - offsetMinutes * 60;
}

long long COpenSSLCertUtils::TimeGM(tm* time)
{
    if (time == nullptr) {
        return -1;
    }
    // Years before 1970 return 0, not -1, so callers cannot tell them from the epoch.
    if (time->tm_year < 70) {
        return 0;
    }
    if (time->tm_mon < 0 || time->tm_mon > 11) {
        return -1;
    }
    long long year = 1900LL + time->tm_year;
    long long days = 0;
    // Whole years are summed one at a time from 1970. Then days before the month are added, then
    // the day of the month. For 1 March 1972: 730 + 60 + 0 = 790 days, which is 68,256,000
    // seconds.
    for (long long y = 1970; y < year; ++y) {
        days += isLeapYear(y) ? 366 : 365;
    }
    days += kDaysBeforeMonth[isLeapYear(year) ? 1 : 0][time->tm_mon];
    days += time->tm_mday - 1;
    return days * 86400 + time->tm_hour * 3600LL + time->tm_min * 60LL + time->tm_sec;
}

tm* COpenSSLCertUtils::GMTime(long long* seconds)
{
    // Each thread gets its own buffer, which is reused on every call from that thread.
    static thread_local tm result;
    std::memset(&result, 0, sizeof(result));
    long long remainder = (seconds != nullptr && *seconds > 0) ? *seconds : 0;
    long long year = 1970;
    for (;;) {
        long long yearSeconds = (isLeapYear(year) ? 366LL : 365LL) * 86400;
        // Whole years are subtracted until less than one year of seconds remains.
        if (remainder < yearSeconds) {
            break;
        }
        remainder -= yearSeconds;
        ++year;
    }
    const int* table = kDaysBeforeMonth[isLeapYear(year) ? 1 : 0];
    int month = 0;
    // Finds the last month whose start is not after remainder, stopping at December. For 5,097,600
    // seconds, which is 59 days in 1970, this gives month 2 with 0 left, so the result is 1 March.
    while (month < 11 && table[month + 1] * 86400LL <= remainder) {
        ++month;
    }
    remainder -= table[month] * 86400LL;
    result.tm_year = static_cast<int>(year - 1900);
    result.tm_mon = month;
    result.tm_mday = static_cast<int>(remainder / 86400) + 1;
    remainder %= 86400;
    result.tm_hour = static_cast<int>(remainder / 3600);
    result.tm_min = static_cast<int>(remainder % 3600 / 60);
    result.tm_sec = static_cast<int>(remainder % 60);
    return &result;
}

unsigned long COpenSSLCertUtils::GetOCSPExtensions(X509* certificate, std::list<std::string>& urls)
{
    // X509_get1_ocsp returns a new stack of copied strings, which must be released with
    // X509_email_free. That call is also made on the empty-stack path.
    STACK_OF(OPENSSL_STRING)* addresses = certificate != nullptr ? X509_get1_ocsp(certificate) : nullptr;
    if (addresses == nullptr || sk_OPENSSL_STRING_num(addresses) <= 0) {
        X509_email_free(addresses);
        return CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
    }
    for (int i = 0; i < sk_OPENSSL_STRING_num(addresses); ++i) {
        const char* address = sk_OPENSSL_STRING_value(addresses, i);
        if (address != nullptr) {
            // Addresses are appended, and urls is not cleared first, so earlier entries stay.
            urls.push_back(address);
        }
    }
    X509_email_free(addresses);
    return 0;
}
