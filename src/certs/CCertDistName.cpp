/*
 * Holds a certificate distinguished name as DER bytes, built from raw bytes or an OpenSSL
 * X509_NAME, and gives it back either as a byte copy or as a newly decoded X509_NAME. Constructors
 * report failure through their result argument and leave the byte buffer empty, which GetDER and
 * GetName then report as an error.
 */
#include "CCertDistName.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

// The caller must check result; a null pointer or zero length gives CERTSTORE_ERROR_BAD_PARAMETER,
// is logged, and leaves the object empty.
CCertDistName::CCertDistName(long& result, unsigned char* der, unsigned int length)
{
    result = setName(der, length);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertDistName::setName", static_cast<unsigned int>(result));
    }
}

// An empty vector gives length 0 and so the bad-parameter error.
CCertDistName::CCertDistName(long& result, std::vector<unsigned char>& der)
{
    result = setName(der.data(), static_cast<unsigned int>(der.size()));
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertDistName::setName", static_cast<unsigned int>(result));
    }
}

CCertDistName::CCertDistName(long& result, X509_NAME* name)
{
    if (name == nullptr) {
        result = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    // The first call, with a null output, only measures the encoding; the second writes into the
    // sized buffer and advances cursor past it.
    int size = i2d_X509_NAME(name, nullptr);
    if (size > 0) {
        m_der.resize(static_cast<size_t>(size));
        unsigned char* cursor = m_der.data();
        size = i2d_X509_NAME(name, &cursor);
    }
    // A failed measure, or a second length that differs from the first, counts as failure and
    // discards the partial bytes.
    if (size <= 0 || static_cast<size_t>(size) != m_der.size()) {
        m_der.clear();
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "i2d_X509_NAME", CERTSTORE_ERROR_NULL_POINTER);
        result = CERTSTORE_ERROR_NULL_POINTER;
        return;
    }
    result = 0;
}

long CCertDistName::setName(unsigned char* der, unsigned int length)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    m_der.assign(der, der + length);
    return 0;
}

long CCertDistName::GetDER(std::vector<unsigned char>& der)
{
    if (m_der.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // Skips the copy when the caller passes this object's own buffer.
    if (&der != &m_der) {
        der = m_der;
    }
    return 0;
}

// On success the caller owns the decoded name and must release it with X509_NAME_free; on any
// failure name stays null.
long CCertDistName::GetName(X509_NAME*& name)
{
    name = nullptr;
    if (m_der.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    const unsigned char* cursor = m_der.data();
    name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(m_der.size()));
    if (name == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_NAME_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

// Compares raw bytes, so two encodings of one name that differ in bytes are unequal, and an empty
// object equals nothing, not even itself.
bool CCertDistName::operator==(const CCertDistName& other) const
{
    return !m_der.empty() && m_der == other.m_der;
}
