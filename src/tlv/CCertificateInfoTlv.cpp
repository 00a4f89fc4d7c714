/*
 * Keeps a certificate description as a CSmartTLV record and moves it to and from wire form.
 * Serialize asks GetTLV for the size with a null buffer, then fills a buffer of that size with a
 * second call. Deserialize hands bytes to SetTLV, and Assign copies one record into another by
 * chaining Serialize and Deserialize, then wiping the buffer in between. Each field's setter,
 * getter and presence test forward the field's id and the caller's value to the base's SetData,
 * GetData and HasAttribute. Failures are logged with the name of the call that failed and are
 * returned unchanged.
 */
#include "CCertificateInfoTlv.h"

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "TlvMemory.h"

CCertificateInfoTlv::CCertificateInfoTlv() {}

CCertificateInfoTlv::CCertificateInfoTlv(long& result, const CCertificateInfoTlv& other)
{
    // result is always written: 0 on success, otherwise the code from Assign.
    result = Assign(other);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::Assign", static_cast<unsigned int>(result));
    }
}

CCertificateInfoTlv::~CCertificateInfoTlv() {}

long CCertificateInfoTlv::Assign(const CCertificateInfoTlv& other)
{
    // This buffer holds the whole serialised record, including names and signatures, only long
    // enough to parse it again.
    std::vector<unsigned char> bytes;
    long rc = other.Serialize(bytes);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::Serialize", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = Deserialize(bytes);
    // The wipe comes before rc is checked, so the bytes are erased on both the success and the
    // failure path.
    TlvMemory::Wipe(bytes.data(), bytes.size());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::Deserialize", static_cast<unsigned int>(rc));
    }
    return rc;
}

long CCertificateInfoTlv::Serialize(std::vector<unsigned char>& bytes) const
{
    bytes.clear();
    // A null buffer with size 0 is a probe for the needed length; TLV_ERROR_INSUFFICIENT_BUFFER is
    // the expected answer to it, so only other codes are treated as errors.
    unsigned int size = 0;
    long rc = GetTLV(nullptr, size);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::GetTLV", static_cast<unsigned int>(rc));
        return rc;
    }
    // A record with no fields reports size 0. A freshly constructed record, for example, stops
    // here with CERTIFICATEINFO_ERROR_NO_DATA.
    if (size == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data to serialize is empty");
        return CERTIFICATEINFO_ERROR_NO_DATA;
    }
    // The second call writes into exactly the probed size. If it fails, bytes is cleared so the
    // caller never holds a partial record.
    bytes.resize(size);
    rc = GetTLV(bytes.data(), size);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::GetTLV", static_cast<unsigned int>(rc));
        bytes.clear();
    }
    return rc;
}

long CCertificateInfoTlv::Deserialize(const std::vector<unsigned char>& bytes)
{
    // Empty input succeeds without touching the record, so any fields already set are kept.
    if (bytes.empty()) {
        return 0;
    }
    // SetTLV takes an unsigned int length, and the cast below would cut off a longer vector. For
    // example, 0x100000001 bytes would become a length of 1, so such input clears the record and
    // is refused instead.
    if (bytes.size() > 0xFFFFFFFFul) {
        Clear();
        return TLV_ERROR_INVALID_BUFFER;
    }
    const long rc = SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::SetTLV", static_cast<unsigned int>(rc));
    }
    return rc;
}

bool CCertificateInfoTlv::IsSmartcardInfoPopulated() const
{
    // This stops at the first missing field. The smartcard flag (field 7) is not among the four,
    // so a record without it can still count as populated.
    return HasContainerName() && HasProviderName() && HasProviderType() && HasReaderName();
}

long CCertificateInfoTlv::SetThumbprint(const std::string& value)
{
    return SetData(FIELD_THUMBPRINT, value);
}

long CCertificateInfoTlv::GetThumbprint(std::string& value) const
{
    return GetData(FIELD_THUMBPRINT, value);
}

bool CCertificateInfoTlv::HasThumbprint() const
{
    return HasAttribute(FIELD_THUMBPRINT);
}

long CCertificateInfoTlv::SetCertStore(const unsigned int& value)
{
    return SetData(FIELD_CERT_STORE, value);
}

long CCertificateInfoTlv::GetCertStore(unsigned int& value) const
{
    return GetData(FIELD_CERT_STORE, value);
}

bool CCertificateInfoTlv::HasCertStore() const
{
    return HasAttribute(FIELD_CERT_STORE);
}

long CCertificateInfoTlv::SetCertPKCS7(const std::vector<unsigned char>& value)
{
    // The chain is passed on as raw bytes; its PKCS#7 content is not checked here.
    return SetData(FIELD_CERT_PKCS7, value);
}

long CCertificateInfoTlv::GetCertPKCS7(std::vector<unsigned char>& value) const
{
    return GetData(FIELD_CERT_PKCS7, value);
}

bool CCertificateInfoTlv::HasCertPKCS7() const
{
    return HasAttribute(FIELD_CERT_PKCS7);
}

long CCertificateInfoTlv::SetContainerName(const std::string& value)
{
    return SetData(FIELD_CONTAINER_NAME, value);
}

long CCertificateInfoTlv::GetContainerName(std::string& value) const
{
    return GetData(FIELD_CONTAINER_NAME, value);
}

bool CCertificateInfoTlv::HasContainerName() const
{
    return HasAttribute(FIELD_CONTAINER_NAME);
}

long CCertificateInfoTlv::SetProviderName(const std::string& value)
{
    return SetData(FIELD_PROVIDER_NAME, value);
}

long CCertificateInfoTlv::GetProviderName(std::string& value) const
{
    return GetData(FIELD_PROVIDER_NAME, value);
}

bool CCertificateInfoTlv::HasProviderName() const
{
    return HasAttribute(FIELD_PROVIDER_NAME);
}

long CCertificateInfoTlv::SetProviderType(const unsigned long& value)
{
    return SetData(FIELD_PROVIDER_TYPE, value);
}

long CCertificateInfoTlv::GetProviderType(unsigned long& value) const
{
    return GetData(FIELD_PROVIDER_TYPE, value);
}

bool CCertificateInfoTlv::HasProviderType() const
{
    return HasAttribute(FIELD_PROVIDER_TYPE);
}

long CCertificateInfoTlv::SetFromSmartcard(bool value)
{
    return SetData(FIELD_FROM_SMARTCARD, value);
}

long CCertificateInfoTlv::GetFromSmartcard(bool& value) const
{
    return GetData(FIELD_FROM_SMARTCARD, value);
}

bool CCertificateInfoTlv::HasFromSmartcard() const
{
    return HasAttribute(FIELD_FROM_SMARTCARD);
}

long CCertificateInfoTlv::SetReaderName(const std::string& value)
{
    return SetData(FIELD_READER_NAME, value);
}

long CCertificateInfoTlv::GetReaderName(std::string& value) const
{
    return GetData(FIELD_READER_NAME, value);
}

bool CCertificateInfoTlv::HasReaderName() const
{
    return HasAttribute(FIELD_READER_NAME);
}

// The store named for multiple-certificate authentication is a text in field 10. It is separate
// from the numeric store in field 2, and setting one leaves the other as it is.
long CCertificateInfoTlv::SetCertStoreMultiCertAuth(const std::string& value)
{
    return SetData(FIELD_CERT_STORE_MULTI_CERT_AUTH, value);
}

long CCertificateInfoTlv::GetCertStoreMultiCertAuth(std::string& value) const
{
    return GetData(FIELD_CERT_STORE_MULTI_CERT_AUTH, value);
}

bool CCertificateInfoTlv::HasCertStoreMultiCertAuth() const
{
    return HasAttribute(FIELD_CERT_STORE_MULTI_CERT_AUTH);
}

long CCertificateInfoTlv::SetCertBase64(const std::string& value)
{
    return SetData(FIELD_CERT_BASE64, value);
}

long CCertificateInfoTlv::GetCertBase64(std::string& value) const
{
    return GetData(FIELD_CERT_BASE64, value);
}

bool CCertificateInfoTlv::HasCertBase64() const
{
    return HasAttribute(FIELD_CERT_BASE64);
}

long CCertificateInfoTlv::SetCertFormat(const std::string& value)
{
    return SetData(FIELD_CERT_FORMAT, value);
}

long CCertificateInfoTlv::GetCertFormat(std::string& value) const
{
    return GetData(FIELD_CERT_FORMAT, value);
}

bool CCertificateInfoTlv::HasCertFormat() const
{
    return HasAttribute(FIELD_CERT_FORMAT);
}

long CCertificateInfoTlv::SetCertAuthSignatureBase64(const std::string& value)
{
    // The signature and its hash algorithm are separate fields (13 and 14); neither setter
    // requires or checks the other.
    return SetData(FIELD_CERT_AUTH_SIGNATURE_BASE64, value);
}

long CCertificateInfoTlv::GetCertAuthSignatureBase64(std::string& value) const
{
    return GetData(FIELD_CERT_AUTH_SIGNATURE_BASE64, value);
}

bool CCertificateInfoTlv::HasCertAuthSignatureBase64() const
{
    return HasAttribute(FIELD_CERT_AUTH_SIGNATURE_BASE64);
}

long CCertificateInfoTlv::SetCertAuthSignatureHashAlg(const std::string& value)
{
    return SetData(FIELD_CERT_AUTH_SIGNATURE_HASH_ALG, value);
}

long CCertificateInfoTlv::GetCertAuthSignatureHashAlg(std::string& value) const
{
    return GetData(FIELD_CERT_AUTH_SIGNATURE_HASH_ALG, value);
}

bool CCertificateInfoTlv::HasCertAuthSignatureHashAlg() const
{
    return HasAttribute(FIELD_CERT_AUTH_SIGNATURE_HASH_ALG);
}

long CCertificateInfoTlv::SetCertExchangedViaProtocol(bool value)
{
    return SetData(FIELD_CERT_EXCHANGED_VIA_PROTOCOL, value);
}

long CCertificateInfoTlv::GetCertExchangedViaProtocol(bool& value) const
{
    return GetData(FIELD_CERT_EXCHANGED_VIA_PROTOCOL, value);
}

bool CCertificateInfoTlv::HasCertExchangedViaProtocol() const
{
    return HasAttribute(FIELD_CERT_EXCHANGED_VIA_PROTOCOL);
}

long CCertificateInfoTlv::SetKSPName(const std::string& value)
{
    // Field 16 is the highest id used. No accessor in this file uses id 8, which the enum leaves
    // out.
    return SetData(FIELD_KSP_NAME, value);
}

long CCertificateInfoTlv::GetKSPName(std::string& value) const
{
    return GetData(FIELD_KSP_NAME, value);
}

bool CCertificateInfoTlv::HasKSPName() const
{
    return HasAttribute(FIELD_KSP_NAME);
}
