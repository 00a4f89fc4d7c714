// Description of a client certificate handed to the agent service inside
// the start-parameters, user-authentication and downloader-arguments
// messages: thumbprint, store, PKCS#7 chain, smartcard details and the data
// of a multiple-certificate authentication. One value item per field, the
// field id as item type; texts travel without a NUL. Setting a field again
// replaces its value. One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "CSmartTLV.h"

class CCertificateInfoTlv : public CSmartTLV {
public:
    enum FIELD_ID : unsigned int {
        FIELD_THUMBPRINT = 1,
        FIELD_CERT_STORE = 2,
        FIELD_CERT_PKCS7 = 3,
        FIELD_CONTAINER_NAME = 4,
        FIELD_PROVIDER_NAME = 5,
        FIELD_PROVIDER_TYPE = 6,
        FIELD_FROM_SMARTCARD = 7,
        FIELD_READER_NAME = 9,
        FIELD_CERT_STORE_MULTI_CERT_AUTH = 10,
        FIELD_CERT_BASE64 = 11,
        FIELD_CERT_FORMAT = 12,
        FIELD_CERT_AUTH_SIGNATURE_BASE64 = 13,
        FIELD_CERT_AUTH_SIGNATURE_HASH_ALG = 14,
        FIELD_CERT_EXCHANGED_VIA_PROTOCOL = 15,
        FIELD_KSP_NAME = 16,
    };

    // An empty record.
    CCertificateInfoTlv();
    // A copy of `other` made with Assign; its failure (for instance
    // CERTIFICATEINFO_ERROR_NO_DATA for an empty source) is logged and
    // reported through `result`.
    CCertificateInfoTlv(long& result, const CCertificateInfoTlv& other);
    ~CCertificateInfoTlv() override;

    // Serialises `other` and deserialises the bytes into this record; an
    // empty `other` gives CERTIFICATEINFO_ERROR_NO_DATA, this record unchanged.
    long Assign(const CCertificateInfoTlv& other);
    // The record in wire form; CERTIFICATEINFO_ERROR_NO_DATA (logged, bytes
    // empty) when it has no field.
    long Serialize(std::vector<unsigned char>& bytes) const;
    // Replaces the record by the parsed bytes; an empty vector succeeds and
    // changes nothing; a malformed body leaves an empty record and
    // TLV_ERROR_INVALID_BUFFER.
    long Deserialize(const std::vector<unsigned char>& bytes);
    // True when fields 4, 5, 6 and 9 are all present.
    bool IsSmartcardInfoPopulated() const;

    // Setters return a return code; getters a return code and the value
    // (a missing field gives TLV_ERROR_NO_ATTRIBUTE, logged); presence tests
    // log nothing and count an empty value as present.
    long SetThumbprint(const std::string& value);
    long GetThumbprint(std::string& value) const;
    bool HasThumbprint() const;
    long SetCertStore(const unsigned int& value);
    long GetCertStore(unsigned int& value) const;
    bool HasCertStore() const;
    long SetCertPKCS7(const std::vector<unsigned char>& value);
    long GetCertPKCS7(std::vector<unsigned char>& value) const;
    bool HasCertPKCS7() const;
    long SetContainerName(const std::string& value);
    long GetContainerName(std::string& value) const;
    bool HasContainerName() const;
    long SetProviderName(const std::string& value);
    long GetProviderName(std::string& value) const;
    bool HasProviderName() const;
    long SetProviderType(const unsigned long& value);
    long GetProviderType(unsigned long& value) const;
    bool HasProviderType() const;
    long SetFromSmartcard(bool value);
    long GetFromSmartcard(bool& value) const;
    bool HasFromSmartcard() const;
    long SetReaderName(const std::string& value);
    long GetReaderName(std::string& value) const;
    bool HasReaderName() const;
    long SetCertStoreMultiCertAuth(const std::string& value);
    long GetCertStoreMultiCertAuth(std::string& value) const;
    bool HasCertStoreMultiCertAuth() const;
    long SetCertBase64(const std::string& value);
    long GetCertBase64(std::string& value) const;
    bool HasCertBase64() const;
    long SetCertFormat(const std::string& value);
    long GetCertFormat(std::string& value) const;
    bool HasCertFormat() const;
    long SetCertAuthSignatureBase64(const std::string& value);
    long GetCertAuthSignatureBase64(std::string& value) const;
    bool HasCertAuthSignatureBase64() const;
    long SetCertAuthSignatureHashAlg(const std::string& value);
    long GetCertAuthSignatureHashAlg(std::string& value) const;
    bool HasCertAuthSignatureHashAlg() const;
    long SetCertExchangedViaProtocol(bool value);
    long GetCertExchangedViaProtocol(bool& value) const;
    bool HasCertExchangedViaProtocol() const;
    long SetKSPName(const std::string& value);
    long GetKSPName(std::string& value) const;
    bool HasKSPName() const;
};
