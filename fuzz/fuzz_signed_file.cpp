// links: vlmclient
// max-len: 32768
// A file of arbitrary bytes carrying (or claiming) a signed-file block, as a
// downloaded script or XML file does: opened and taken apart as the
// signature check does, its fields and code-sign items read, written out
// again and reopened, and checked whole by the file-signature verifier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CCodeSignTlv.h"
#include "CSignFile.h"
#include "CVerifyFileSignatureOpenSSL.h"
#include "FuzzSupport.h"
#include "ReturnCodes.h"

namespace {

void readItems(const CCodeSignTlv& tlv)
{
    (void)tlv.IsValid();
    std::vector<unsigned char> buffer(1 << 16);
    unsigned int length = static_cast<unsigned int>(buffer.size());
    (void)tlv.GetCert(buffer.data(), length);
    length = static_cast<unsigned int>(buffer.size());
    (void)tlv.GetImCert(buffer.data(), length);
    length = static_cast<unsigned int>(buffer.size());
    (void)tlv.GetSignature("script.sh", buffer.data(), length, CCodeSignTlv::TLV_TYPE_SIGNED_FILE);
    length = 0;
    (void)tlv.GetCert(nullptr, length);
    unsigned int size = 0;
    if (tlv.GetCodeSignTlv(nullptr, size) == TLV_ERROR_INSUFFICIENT_BUFFER && size != 0) {
        std::vector<unsigned char> bytes(size);
        (void)tlv.GetCodeSignTlv(bytes.data(), size);
    }
}

void readFields(CSignFile& file)
{
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    (void)file.GetBinary(bytes, length);
    unsigned long long timestamp = 0;
    (void)file.GetTimestamp(timestamp);
    std::string name;
    (void)file.GetObjname(name);
    CSignFile::SignFileType type;
    (void)file.getFileType(type);
    (void)file.isElfFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = fuzz_support::folder("signed");
    static const std::string path = folder + "/script.sh";
    static const std::string copy = folder + "/copy.sh";
    if (size > 1 << 18)
        return 0;
    fuzz_support::writeFile(path, data, size);

    // Also the block alone, as the code-sign item list.
    CCodeSignTlv items;
    if (items.SetCodeSignTlv(data, static_cast<unsigned int>(size)) == 0)
        readItems(items);

    CSignFile file;
    if (file.Open(path.c_str()) == 0) {
        readFields(file);
        CCodeSignTlv tlv;
        if (file.GetTlv(tlv) == 0)
            readItems(tlv);
        (void)file.SetTimestamp(1700000000ull);
        (void)file.SetObjname("script.sh");
        if (file.Write(copy.c_str()) == 0) {
            CSignFile reopened;
            if (reopened.Open(copy.c_str()) == 0)
                readFields(reopened);
        }
    }
    CVerifyFileSignatureOpenSSL verifier;
    (void)verifier.IsValid(path.c_str(), "Signer", 0, "script.sh", nullptr);
    uint64_t timestamp = 0;
    (void)verifier.GetTimestamp(path.c_str(), timestamp);
    return 0;
}
