/*
 * Defaults the constructor and destructor; each of the four element-event handlers has an empty
 * body and ignores its arguments.
 */
#include "CertificateMatch.h"

CertificateMatch::CertificateMatch() = default;

CertificateMatch::~CertificateMatch() = default;

void CertificateMatch::setActiveElement(const std::string&) {}

void CertificateMatch::setAttribute(const std::string&, const std::string&) {}

void CertificateMatch::setActiveElementValue(const std::string&) {}

void CertificateMatch::setEndElement(const std::string&) {}
