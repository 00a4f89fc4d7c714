/*
 * Element names that SecureTNDServerList matches against incoming element events.
 */
#include "TrustedHttpsHost.h"

const std::string TrustedHttpsHost::TrustedHttpsServer = "TrustedHttpsServer";
const std::string TrustedHttpsHost::Address = "Address";
const std::string TrustedHttpsHost::Port = "Port";
const std::string TrustedHttpsHost::CertificateHash = "CertificateHash";
