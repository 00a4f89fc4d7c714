/*
 * Keeps the PKCS#12 password and implements the steps that do not depend on the container library.
 * When the constructor's factory produced an IDataCrypt, the password is stored enciphered through
 * it; otherwise it is stored as a NUL-terminated heap copy that is zeroed before deletion.
 * GetPassword reverses whichever form was used. StripRoot and IsRootCert work through the derived
 * class's virtual container and certificate operations, so they depend on a loaded concrete
 * container.
 */
#include "CCertPKCS12Base.h"

#include <climits>
#include <cstring>

#include "CAppLog.h"
#include "CCertificate.h"
#include "IDataCrypt.h"
#include "ReturnCodes.h"
#include "SecureString.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace {
// Both helpers zero secret material, such as passwords and private-key DER, before emptying the
// buffer.
void wipe(std::string& text)
{
    SecureString<std::string>::Reset(text);
}
void wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty()) {
        SecureZeroBytes(bytes.data(), bytes.size());
    }
    bytes.clear();
}
}  // namespace

CCertPKCS12Base::CCertPKCS12Base(long& result, long (*create)(IDataCrypt*&))
    : m_pPassword(nullptr), m_passwordLength(0), m_pDataCrypt(nullptr)
{
    result = 0;
    if (create != nullptr) {
        // If the factory fails, any cipher it may have produced is destroyed and result carries
        // its code; with a null factory the password is always kept as plain text.
        long rc = create(m_pDataCrypt);
        if (rc != 0) {
            LOG_RC_E("IDataCrypt::PFDataCryptCreate", rc);
            if (m_pDataCrypt != nullptr) {
                m_pDataCrypt->DestroyDataCrypt();
                m_pDataCrypt = nullptr;
            }
            result = rc;
        }
    }
}

CCertPKCS12Base::~CCertPKCS12Base()
{
    // Password memory is released while the cipher still exists, because an enciphered buffer has
    // to go back through CryptMemFree.
    ClearPassword();
    if (m_pDataCrypt != nullptr) {
        m_pDataCrypt->DestroyDataCrypt();
        m_pDataCrypt = nullptr;
    }
}

void CCertPKCS12Base::ClearPassword()
{
    if (m_pPassword != nullptr) {
        // How the buffer was allocated decides how it is freed. m_pDataCrypt is set only at
        // construction, so a buffer never switches between the two forms.
        if (m_pDataCrypt != nullptr) {
            m_pDataCrypt->CryptMemFree(m_pPassword, true);
        } else {
            SecureZeroBytes(m_pPassword, m_passwordLength);
            delete[] m_pPassword;
        }
    }
    m_pPassword = nullptr;
    m_passwordLength = 0;
}

unsigned long CCertPKCS12Base::SetPassword(const std::string& password)
{
    // The previous password is released first, so a failed encryption leaves no password held.
    ClearPassword();
    if (m_pDataCrypt != nullptr) {
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        long rc = m_pDataCrypt->EncryptStringAlloc(password.c_str(), buffer, length);
        if (rc != 0) {
            LOG_RC_E("IDataCrypt::EncryptDataAlloc", rc);
            if (buffer != nullptr) {
                m_pDataCrypt->CryptMemFree(buffer, true);
            }
            return static_cast<unsigned long>(rc);
        }
        m_pPassword = buffer;
        m_passwordLength = length;
        return 0;
    }
    // The text up to its first NUL, with the terminator.
    size_t characters = std::strlen(password.c_str());
    m_pPassword = new unsigned char[characters + 1];
    std::memcpy(m_pPassword, password.c_str(), characters + 1);
    // For "abc" the buffer holds four bytes (a, b, c, NUL) and the length is 4.
    m_passwordLength = static_cast<unsigned int>(characters + 1);
    return 0;
}

unsigned long CCertPKCS12Base::GetPassword(std::string& text)
{
    wipe(text);
    if (m_pPassword == nullptr) {
        return 0;
    }
    if (m_pDataCrypt == nullptr) {
        // strnlen bounds the read by the stored length and leaves out the terminator, so the
        // four-byte "abc" buffer yields the three-character text.
        text.assign(reinterpret_cast<const char*>(m_pPassword), strnlen(reinterpret_cast<const char*>(m_pPassword),
                                                                         m_passwordLength));
        return 0;
    }
    char* plain = nullptr;
    unsigned int plainLength = 0;
    long rc = m_pDataCrypt->DecryptStringAlloc(m_pPassword, m_passwordLength, plain, plainLength);
    if (rc != 0) {
        LOG_RC_E("IDataCrypt::DecryptData", rc);
        if (plain != nullptr) {
            m_pDataCrypt->CryptMemFree(plain, true);
        }
        return static_cast<unsigned long>(rc);
    }
    if (plain != nullptr) {
        text.assign(plain, strnlen(plain, plainLength));
    }
    // The decrypted buffer is freed even when null; if this free fails, its code is returned
    // although text already holds the password.
    rc = m_pDataCrypt->CryptMemFree(plain, true);
    if (rc != 0) {
        LOG_RC_E("IDataCrypt::CryptMemFree", rc);
        return static_cast<unsigned long>(rc);
    }
    return 0;
}

unsigned long CCertPKCS12Base::StripRoot()
{
    std::vector<unsigned char> leaf;
    std::vector<unsigned char> key;
    std::list<std::vector<unsigned char>> intermediates;
    std::list<std::vector<unsigned char>> roots;
    // The key comes back as DER and is wiped on every path. The roots are discarded, and the rest
    // is rebuilt into a new container under the same password, with an empty roots list.
    unsigned long rc = GetPKCS12Cracked(leaf, key, intermediates, roots);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::GetPKCS12Cracked", rc);
        wipe(key);
        return rc;
    }
    roots.clear();
    std::string password;
    rc = GetPassword(password);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::GetPassword", rc);
    } else {
        rc = OpenPKCS12(password, leaf, key, intermediates, roots);
        if (rc != 0) {
            LOG_RC_E("CCertPKCS12Base::OpenPKCS12", rc);
        }
    }
    wipe(password);
    wipe(key);
    return rc;
}

unsigned long CCertPKCS12Base::IsRootCert(std::vector<unsigned char> der, bool& isRoot)
{
    CCertificate* certificate = nullptr;
    // A temporary certificate object from the derived class supplies the parser, and it is
    // released whatever the outcome.
    unsigned long rc = CreateCertificate(certificate);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::CreateCertificate", rc);
        return rc;
    }
    rc = isRootCert(der, certificate, isRoot);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::isRootCert", rc);
    }
    ReleaseCertificate(certificate);
    return rc;
}

unsigned long CCertPKCS12Base::isRootCert(std::vector<unsigned char> der, CCertificate* certificate, bool& isRoot)
{
    // isRoot stays true on every error return; only a successful type check can make it false.
    isRoot = true;
    if (certificate == nullptr) {
        LOG_E("CCertificate is NULL");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // The upper bound keeps the cast to the unsigned int length of CCertificate::Open exact.
    if (der.empty() || der.size() > UINT_MAX) {
        LOG_E("Cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = certificate->Open(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) {
        LOG_RC_E("CCertificate::Open", rc);
        return rc;
    }
    eCertType type = CERT_TYPE_UNKNOWN;
    rc = certificate->GetCertType(type);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetCertType", rc);
        return rc;
    }
    // Any type other than CERT_TYPE_SELF_SIGNED, unknown included, is treated as not root, so
    // callers that split chains file it as an intermediate.
    isRoot = (type == CERT_TYPE_SELF_SIGNED);
    return 0;
}
