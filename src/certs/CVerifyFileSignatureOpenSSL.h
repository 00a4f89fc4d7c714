// File-signature check of bash scripts and XML files that carry the
// code-sign TLV in their signed-file block: the signature over the base,
// the signer's name, the embedded object name, the signer's chain for code
// signing and the embedded signing time. Holds no state; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "CCodeSignTlv.h"
#include "IVerifyFileSignature.h"

class CVerifyFileSignatureOpenSSL : public IVerifyFileSignature {
public:
    CVerifyFileSignatureOpenSSL() = default;
    ~CVerifyFileSignatureOpenSSL() override = default;

    // `signer` is matched, ignoring case, against the signer certificate's
    // subject common name, then its organisational unit; a `minimumTime` of
    // 0 accepts any signing time. CERTIFICATE_ERROR_BAD_PARAMETER for a null path.
    unsigned long IsValid(const char* path, const char* signer, uint64_t minimumTime, const char* expectedName,
                          const char* version) override;
    unsigned long IsValid(const char* path, std::vector<const char*> signers, uint64_t minimumTime,
                          const char* expectedName, const char* version) override;
    // The signing-time field of the file (0 first, also on failure).
    unsigned long GetTimestamp(const char* path, uint64_t& timestamp) override;

    // `out` := `path` without its last "." and with ".ctl" appended; `out`
    // has to hold strlen(path) + 5 bytes. GLOBAL_ERROR_BAD_PARAMETER for null.
    static unsigned long MakeCatFilePath(const char* path, char* out);
    static bool IsBASHFile(const char* path);
    static bool IsXmlFile(const char* path);

private:
    unsigned long ExtractTLV_File(const char* path, CCodeSignTlv& tlv);
    unsigned long checkObjname(const char* path, const char* expectedName);
    unsigned long VerifyCodeSigningCertificate(CCodeSignTlv& tlv);
};
