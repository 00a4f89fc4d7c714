/*
 * Loads one certificate-information record that a message carries as a single value item. The
 * item's length is learned first and its bytes are then read into a buffer of that size. The bytes
 * are decoded into a CCertificateInfoTlv and wiped afterwards.
 */
#include "CertificateInfoItem.h"

#include <vector>

#include "CAppLog.h"
#include "TlvMemory.h"

namespace {
void logCertificateInfoItemFailure(const char* function, const char* callee, long rc)
{
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, callee,
                           static_cast<unsigned int>(rc), nullptr, nullptr);
}
}  // namespace

long CertificateInfoItem::Read(const CIPCTLV& message, unsigned int type, CCertificateInfoTlv& info,
                               const char* function, const char* getInfoCallee)
{
    // The first call passes a null buffer only to learn the length. Any code other than
    // TLV_ERROR_INSUFFICIENT_BUFFER is logged and returned, and info is left untouched.
    unsigned int length = 0;
    long rc = message.GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        logCertificateInfoItemFailure(function, getInfoCallee, rc);
        return rc;
    }
    std::vector<unsigned char> bytes(length);
    rc = message.GetInfoByType(type, bytes.data(), length, 0);
    if (rc != 0) {
        logCertificateInfoItemFailure(function, getInfoCallee, rc);
    } else {
        rc = info.Deserialize(bytes);
        if (rc != 0) {
            logCertificateInfoItemFailure(function, "CCertificateInfoTlv::Deserialize", rc);
        }
    }
    // The raw bytes are zeroed on every path after the second read, whether that read or the
    // decoding succeeded or not.
    TlvMemory::Wipe(bytes.data(), bytes.size());
    return rc;
}
