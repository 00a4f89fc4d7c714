/*
 * Empties all three name lists so that a parser can fill them again.
 */
#include "CSubjectAltName.h"

CSubjectAltName::CSubjectAltName() = default;

CSubjectAltName::~CSubjectAltName() = default;

void CSubjectAltName::Clear()
{
    m_emailAddresses.clear();
    m_dnsNames.clear();
    m_ipAddresses.clear();
}
