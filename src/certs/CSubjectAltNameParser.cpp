/*
 * Reads a certificate's subjectAltName extension through OpenSSL and copies its e-mail, DNS and IP
 * entries into a CSubjectAltName, each list in extension order. Text entries are cut at their
 * first NUL. IP entries are turned into text by CIPAddr. Entries of any other type, with no data,
 * or with an IP length other than 4 or 16 are skipped.
 */
#include "CSubjectAltNameParser.h"

#include <openssl/x509v3.h>

#include <cstring>

#include "CAppLog.h"
#include "CIPAddr.h"
#include "ReturnCodes.h"

// The string's bytes up to its first NUL.
static std::string textOf(const ASN1_STRING* value)
{
    const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
    // The ASN.1 length bounds strnlen, and an embedded NUL ends the text early: data "a\0b" with
    // length 3 gives "a".
    return std::string(data, strnlen(data, static_cast<size_t>(ASN1_STRING_length(value))));
}

unsigned long CSubjectAltNameParser<X509>::ParseContext(CSubjectAltName& names, const X509* certificate)
{
    if (certificate == nullptr) {
        return SUBJECTALTNAME_ERROR_BAD_PARAMETER;
    }
    // Clearing comes after the null check, so a null certificate leaves the old lists in place,
    // while a certificate without the extension yields empty ones.
    names.Clear();
    // X509_get_ext_d2i returns a newly decoded stack that is freed at the end; a null result means
    // the extension is absent or could not be decoded, and both cases count as no names.
    GENERAL_NAMES* entries =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (entries == nullptr) {
        return 0;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(entries); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
        if (entry == nullptr) {
            continue;
        }
        const ASN1_STRING* value = nullptr;
        // Only these three name types are kept; any other type reaches default and is skipped
        // before anything is read from it.
        switch (entry->type) {
        case GEN_EMAIL:
            value = entry->d.rfc822Name;
            break;
        case GEN_DNS:
            value = entry->d.dNSName;
            break;
        case GEN_IPADD:
            value = entry->d.iPAddress;
            break;
        default:
            continue;
        }
        // Both checks protect textOf and CIPAddr, which read the data pointer directly.
        if (value == nullptr || ASN1_STRING_get0_data(value) == nullptr) {
            continue;
        }
        if (entry->type == GEN_EMAIL) {
            names.m_emailAddresses.push_back(textOf(value));
        } else if (entry->type == GEN_DNS) {
            names.m_dnsNames.push_back(textOf(value));
        } else {
            int length = ASN1_STRING_length(value);
            // A length of 4 is taken as an IPv4 address and 16 as an IPv6 one; any other length is
            // logged and the entry is skipped.
            if (length != 4 && length != 16) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected size for IP address");
                continue;
            }
            long rc = 0;
            // CIPAddr reports through rc; a nonzero value skips this entry but keeps the ones
            // gathered so far.
            CIPAddr address(rc, ASN1_STRING_get0_data(value), static_cast<unsigned int>(length));
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CIPAddr", static_cast<unsigned int>(rc));
                continue;
            }
            names.m_ipAddresses.push_back(address.getIPAddrStr());
        }
    }
    // Every path that decoded the stack reaches this line, because the loop body only uses
    // continue and never returns.
    GENERAL_NAMES_free(entries);
    return 0;
}
