/*
 * Keeps an HTTP proxy's description and the user's proxy credentials, and moves them between start
 * parameters, the credential prompt and the downloader's arguments. Each credential lives only as
 * bytes enciphered by this object's CDataCrypt: setters encipher, getters decrypt into an
 * UnprotectedCredential that zeroes its storage. transferFromStartParams fills the proxy,
 * setConnectPromptInfo builds the prompt from it, transferFromConnectPromptInfo stores the user's
 * answers, and transferToDnldrArgsTlv hands everything on. If CDataCrypt cannot be created,
 * m_dataCrypt stays null, credential setters store nothing and report 0, and getters return empty
 * or null.
 */
#include "ProxyIfc.h"

#include <cstring>
#include <list>

#include "CAppLog.h"
#include "CDataCrypt.h"
#include "CDnldrArgsTlv.h"
#include "CStartParameters.h"
#include "ConnectPromptInfo.h"
#include "MsgCatalog.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SecureString.h"

// Tags name the prompt entries; transferFromConnectPromptInfo matches the user's answers back by
// UserTag, PswdTag and AuthorityTag. Tags and labels both serve as message-catalog keys.
const std::string ProxyIfc::ContinueTag = "Continue";
const std::string ProxyIfc::HostDataTag = "proxyhostdata";
const std::string ProxyIfc::UserTag = "proxyuser";
const std::string ProxyIfc::PswdTag = "proxypswd";
const std::string ProxyIfc::AuthorityTag = "proxyauthority";
const std::string ProxyIfc::RealmTag = "proxyrealm";
const std::string ProxyIfc::UserLabel = "Proxy User:";
const std::string ProxyIfc::PswdLabel = "Proxy Password:";
const std::string ProxyIfc::AuthorityLabel = "Domain/Authority:";
const std::string ProxyIfc::RealmLabel = "Authentication Realm:";

namespace {
// Starting value of m_message. setConnectPromptInfo uses it when the prompt has no message of its
// own.
const char* const kDefaultMessage = "Please enter the requested proxy credentials.";
const char* const kCredentialsLabel = "Proxy Credentials";
// Trailing spaces bring both labels to 16 characters, so the host data and the realm that follow
// them line up in the prompt's header lines.
const char* const kServerLabel = "Proxy Server:   ";
const char* const kRealmLabel = "Proxy Realm:    ";
// Size of the buffer for one enciphered credential of the start parameters.
const unsigned int kEnCredentialBufferSize = 512;

// Returns whatever text MsgCatalog::getMessage leaves in out for the key text.
std::string translateProxyText(const std::string& text)
{
    std::string out;
    MsgCatalog::getMessage(text.c_str(), out);
    return out;
}

// Copies the decrypted buffer up to its terminator, then wipes and frees it.
long takeDecrypted(IDataCrypt& crypt, char* plain, unsigned int length, std::string& out)
{
    // strnlen stops at the first zero or at length, whichever comes first, so the copy never reads
    // past the allocated buffer.
    out.assign(plain, strnlen(plain, length));
    long rc = crypt.CryptMemFree(plain, true);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::CryptMemFree", static_cast<unsigned int>(rc));
    return rc;
}
}  // namespace

// Wipes before assigning, so the old text cannot linger in a buffer that the assignment reuses or
// releases.
ProxyIfc::UnprotectedCredential& ProxyIfc::UnprotectedCredential::operator=(const UnprotectedCredential& other)
{
    if (this != &other) {
        wipe();
        std::string::operator=(other);
    }
    return *this;
}

ProxyIfc::UnprotectedCredential::~UnprotectedCredential()
{
    wipe();
}

void ProxyIfc::UnprotectedCredential::wipe()
{
    // Spare capacity may hold an older, longer text: wipe all of it.
    resize(capacity());
    // Zeroes the whole buffer, including the part that resize just extended into the spare
    // capacity. clear() then keeps that zeroed buffer.
    if (!empty())
        SecureZeroBytes(&(*this)[0], size());
    clear();
}

// Starts with no credentials stored. createCrypto may leave m_dataCrypt null.
ProxyIfc::ProxyIfc(ProxyType type, bool agentRequest)
    : m_type(type), m_agentRequest(agentRequest), m_message(kDefaultMessage), m_dataCrypt(nullptr)
{
    createCrypto();
}

// Sets the members to known values first, so the createCrypto call inside operator= deletes a null
// pointer rather than an uninitialised one.
ProxyIfc::ProxyIfc(const ProxyIfc& other)
    : m_type(PROXY_TYPE_BASIC), m_agentRequest(false), m_dataCrypt(nullptr)
{
    *this = other;
}

// Gives the target a CDataCrypt of its own instead of sharing the pointer. Each destructor then
// deletes only its own object, and the copied enciphered bytes still decrypt.
ProxyIfc& ProxyIfc::operator=(const ProxyIfc& other)
{
    if (this == &other)
        return *this;
    createCrypto();
    m_realm = other.m_realm;
    m_message = other.m_message;
    m_enUser = other.m_enUser;
    m_enPswd = other.m_enPswd;
    m_enAuthority = other.m_enAuthority;
    m_host = other.m_host;
    m_port = other.m_port;
    m_type = other.m_type;
    m_agentRequest = other.m_agentRequest;
    return *this;
}

ProxyIfc::~ProxyIfc()
{
    delete m_dataCrypt;
}

// CDataCrypt reports failure through its rc out-parameter, not by throwing. On failure the object
// is deleted and m_dataCrypt stays null.
void ProxyIfc::createCrypto()
{
    delete m_dataCrypt;
    m_dataCrypt = nullptr;
    long rc = 0;
    CDataCrypt* crypt = new CDataCrypt(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt", static_cast<unsigned int>(rc));
        delete crypt;
        return;
    }
    m_dataCrypt = crypt;
}

// Sizes in two passes. The first call, with no buffer, must answer
// DATACRYPT_ERROR_INSUFFICIENT_BUFFER and set needed; any other answer, 0 included, counts as
// unexpected. The terminator is enciphered too, so "abc" is given 4 bytes.
long ProxyIfc::setEncrypted(const std::string& text, std::vector<unsigned char>& target) const
{
    target.clear();
    if (m_dataCrypt == nullptr)
        return static_cast<long>(GLOBAL_ERROR_NOT_IMPLEMENTED);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned int length = static_cast<unsigned int>(text.size() + 1);
    unsigned int needed = 0;
    long rc = m_dataCrypt->EncryptData(data, length, nullptr, needed);
    if (rc != static_cast<long>(DATACRYPT_ERROR_INSUFFICIENT_BUFFER)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::EncryptData", static_cast<unsigned int>(rc));
        return static_cast<long>(GLOBAL_ERROR_UNEXPECTED);
    }
    target.resize(needed);
    rc = m_dataCrypt->EncryptData(data, length, target.data(), needed);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::EncryptData", static_cast<unsigned int>(rc));
        target.clear();
        return rc;
    }
    // Trims target to the size that the second call reports it actually wrote.
    target.resize(needed);
    return 0;
}

// DecryptStringAlloc allocates the plain buffer. takeDecrypted copies it out and releases it
// through the same CDataCrypt.
long ProxyIfc::getDecrypted(const std::vector<unsigned char>& data, UnprotectedCredential& out) const
{
    if (m_dataCrypt == nullptr)
        return static_cast<long>(GLOBAL_ERROR_NOT_IMPLEMENTED);
    char* plain = nullptr;
    unsigned int length = 0;
    long rc = m_dataCrypt->DecryptStringAlloc(data.data(), static_cast<unsigned int>(data.size()), plain, length);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::DecryptStringAlloc", static_cast<unsigned int>(rc));
        return rc;
    }
    return takeDecrypted(*m_dataCrypt, plain, length, out);
}

// Static, so bytes received from the agent can be decrypted without an instance. A CDataCrypt on
// the stack does the work and is destroyed on return.
long ProxyIfc::getUnencryptedProxyString(unsigned int length, const unsigned char* bytes, std::string& out)
{
    out.clear();
    if (length == 0 || bytes == nullptr)
        return static_cast<long>(GLOBAL_ERROR_BAD_PARAMETER);
    long rc = 0;
    CDataCrypt crypt(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt", static_cast<unsigned int>(rc));
        return rc;
    }
    char* plain = nullptr;
    unsigned int plainLength = 0;
    rc = crypt.DecryptStringAlloc(bytes, length, plain, plainLength);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDataCrypt::DecryptStringAlloc", static_cast<unsigned int>(rc));
        return rc;
    }
    return takeDecrypted(crypt, plain, plainLength, out);
}

// Without data protection this reports success and leaves target untouched, so any previously
// stored bytes remain.
long ProxyIfc::setCredential(const std::string& text, std::vector<unsigned char>& target)
{
    if (m_dataCrypt == nullptr)
        return 0;
    long rc = setEncrypted(text, target);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProxyIfc::setEncrypted", static_cast<unsigned int>(rc));
    return rc;
}

// No stored bytes gives an empty text without a decryption attempt or a log entry. On failure,
// whatever partial text was produced is wiped before the empty value is returned.
ProxyIfc::UnprotectedCredential ProxyIfc::getCredential(const std::vector<unsigned char>& data) const
{
    UnprotectedCredential text;
    if (data.empty())
        return text;
    long rc = getDecrypted(data, text);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProxyIfc::getDecrypted", static_cast<unsigned int>(rc));
        text.wipe();
    }
    return text;
}

// Stores the enciphered empty text (its terminator alone) for an absent credential, so a caller
// gets bytes to forward unless enciphering fails.
const std::vector<unsigned char>* ProxyIfc::getEncryptedCredential(std::vector<unsigned char>& data)
{
    if (m_dataCrypt == nullptr)
        return nullptr;
    if (data.empty()) {
        long rc = setEncrypted(std::string(), data);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProxyIfc::setEncrypted", static_cast<unsigned int>(rc));
            return nullptr;
        }
    }
    return &data;
}

long ProxyIfc::setProxyUser(const std::string& user)
{
    return setCredential(user, m_enUser);
}

long ProxyIfc::setProxyPswd(const std::string& password)
{
    return setCredential(password, m_enPswd);
}

long ProxyIfc::setProxyAuthority(const std::string& authority)
{
    return setCredential(authority, m_enAuthority);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyUser() const
{
    return getCredential(m_enUser);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyPswd() const
{
    return getCredential(m_enPswd);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyAuthority() const
{
    return getCredential(m_enAuthority);
}

const std::vector<unsigned char>* ProxyIfc::getEncryptedProxyUser()
{
    return getEncryptedCredential(m_enUser);
}

const std::vector<unsigned char>* ProxyIfc::getEncryptedProxyPswd()
{
    return getEncryptedCredential(m_enPswd);
}

const std::vector<unsigned char>* ProxyIfc::getEncryptedProxyAuthority()
{
    return getEncryptedCredential(m_enAuthority);
}

// Example: authority "CORP" and user "bob" give "CORP\bob". The reserve of 4 + 1 + 3 = 8
// characters means no appending step reallocates and leaves an unwiped partial copy.
ProxyIfc::UnprotectedCredential ProxyIfc::getProxyQualifiedUser() const
{
    UnprotectedCredential user = getProxyUser();
    if (m_type != PROXY_TYPE_NTLM)
        return user;
    const UnprotectedCredential authority = getProxyAuthority();
    if (authority.empty())
        return user;
    // Room for the whole text first, so that appending leaves no copy behind.
    UnprotectedCredential qualified;
    qualified.reserve(authority.size() + 1 + user.size());
    qualified += authority;
    qualified += "\\";
    qualified += user;
    return qualified;
}

// Example: host "proxyhost" and port "8080" give "proxyhost:8080". With an empty port only the
// host is returned.
std::string ProxyIfc::getProxyHostData() const
{
    if (m_port.empty())
        return m_host;
    return m_host + ":" + m_port;
}

// Reads the message before reset(), which the prompt needs to keep a message already set there. A
// prompt's own message wins over m_message. Types other than NTLM and BASIC add no entries, only
// the message, the button and the prompt type.
void ProxyIfc::setConnectPromptInfo(ConnectPromptInfo& prompt)
{
    const std::string saved = prompt.getMessage();
    prompt.reset();
    prompt.setMessage(saved.empty() ? m_message : saved);
    prompt.setAgentRequest(m_agentRequest);
    if (m_type == PROXY_TYPE_NTLM)
        configureNtlmProxy(prompt);
    else if (m_type == PROXY_TYPE_BASIC)
        configureBasicProxy(prompt);
    prompt.setSubmitButtonName(translateProxyText(ContinueTag));
    prompt.setConnectPromptType(ConnectPrompt_Proxy);
}

// Without a host the header shows the translated credentials label instead of the server label,
// still followed by getProxyHostData().
void ProxyIfc::configureBasicProxy(ConnectPromptInfo& prompt)
{
    const std::string hostLabel = translateProxyText(m_host.empty() ? kCredentialsLabel : kServerLabel) + getProxyHostData();
    prompt.addPromptEntry(
        new PromptEntry(HostDataTag, hostLabel, Prompt_Header, std::string(), PromptEntryBase::EmptyLabelValues));
    // Adds the realm header line only when the proxy reported a realm.
    if (!m_realm.empty()) {
        prompt.addPromptEntry(new PromptEntry(RealmTag, translateProxyText(kRealmLabel) + m_realm, Prompt_Header,
                                              std::string(), PromptEntryBase::EmptyLabelValues));
    }
    {
        // The block ends the decrypted user's lifetime, so it is wiped before the password is
        // decrypted. Only one clear credential exists at a time here.
        const UnprotectedCredential user = getProxyUser();
        prompt.addPromptEntry(
            new PromptEntry(UserTag, translateProxyText(UserLabel), Prompt_Input, user, PromptEntryBase::EmptyLabelValues));
    }
    const UnprotectedCredential password = getProxyPswd();
    prompt.addPromptEntry(new PromptEntry(PswdTag, translateProxyText(PswdLabel), Prompt_Password, password,
                                          PromptEntryBase::EmptyLabelValues));
}

// NTLM shows the basic entries first, then adds the authority field after the password.
void ProxyIfc::configureNtlmProxy(ConnectPromptInfo& prompt)
{
    configureBasicProxy(prompt);
    const UnprotectedCredential authority = getProxyAuthority();
    prompt.addPromptEntry(new PromptEntry(AuthorityTag, translateProxyText(AuthorityLabel), Prompt_Input, authority,
                                          PromptEntryBase::EmptyLabelValues));
}

void ProxyIfc::transferFromConnectPromptInfo(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    // Header entries such as host data and realm match no tag and are skipped. Setter failures are
    // logged inside setCredential and do not stop the loop.
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr)
            continue;
        if (name == UserTag)
            setProxyUser(entry->getTrueValue());
        else if (name == PswdTag)
            setProxyPswd(entry->getTrueValue());
        else if (name == AuthorityTag)
            setProxyAuthority(entry->getTrueValue());
    }
}

long ProxyIfc::transferToDnldrArgsTlv(CDnldrArgsTlv& args)
{
    long rc = 0;
    // Sends only the fields that are set, in this order, and stops at the first failure. Fields
    // already sent stay in args.
    if (!m_host.empty() && (rc = args.SetProxyHost(m_host)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyHost", static_cast<unsigned int>(rc));
        return rc;
    }
    if (!m_port.empty() && (rc = args.SetProxyPort(m_port)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyPort", static_cast<unsigned int>(rc));
        return rc;
    }
    // Sends the proxy type only together with a realm; without a realm args receives no type.
    if (!m_realm.empty()) {
        if ((rc = args.SetProxyRealm(m_realm)) != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyRealm", static_cast<unsigned int>(rc));
            return rc;
        }
        if ((rc = args.SetProxyType(static_cast<unsigned short>(m_type))) != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyType", static_cast<unsigned int>(rc));
            return rc;
        }
    }
    if (!m_message.empty() && (rc = args.SetProxyMessage(m_message)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyMessage", static_cast<unsigned int>(rc));
        return rc;
    }
    UnprotectedCredential user = getProxyUser();
    // With no user, the password and authority are not sent either.
    if (user.empty())
        return 0;
    rc = args.SetProxyUser(user);
    // Wipes each clear copy as soon as args has it, before rc is checked, so every return path
    // leaves no copy behind.
    user.wipe();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyUser", static_cast<unsigned int>(rc));
        return rc;
    }
    UnprotectedCredential password = getProxyPswd();
    rc = args.SetProxyPassword(password);
    password.wipe();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyPassword", static_cast<unsigned int>(rc));
        return rc;
    }
    UnprotectedCredential authority = getProxyAuthority();
    rc = args.SetProxyAuthority(authority);
    authority.wipe();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyAuthority", static_cast<unsigned int>(rc));
        return rc;
    }
    return 0;
}

long ProxyIfc::transferFromStartParams(const CStartParameters& params)
{
    const long noAttribute = static_cast<long>(TLV_ERROR_NO_ATTRIBUTE);
    std::string host;
    long rc = static_cast<long>(params.GetProxyHost(host));
    if (rc != 0 && rc != noAttribute) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStartParameters::GetProxyHost", static_cast<unsigned int>(rc));
        return rc;
    }
    // Without a proxy host the object is left untouched and the call succeeds.
    if (host.empty())
        return 0;
    std::string port;
    rc = static_cast<long>(params.GetProxyPort(port));
    if (rc != 0 && rc != noAttribute) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStartParameters::GetProxyPort", static_cast<unsigned int>(rc));
        return rc;
    }
    // Host and port are stored only after both reads succeed. An absent port stores an empty port.
    m_host = host;
    m_port = port;

    std::string text;
    rc = static_cast<long>(params.GetProxyRealm(text));
    if (rc != 0 && rc != noAttribute) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStartParameters::GetProxyRealm", static_cast<unsigned int>(rc));
        return rc;
    }
    // Overwrites the realm even when it is empty, so an absent realm clears an earlier one. The
    // message, by contrast, changes only when a non-empty one arrives.
    m_realm = text;
    text.clear();
    rc = static_cast<long>(params.GetProxyMessage(text));
    if (rc != 0 && rc != noAttribute) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStartParameters::GetProxyMessage", static_cast<unsigned int>(rc));
        return rc;
    }
    if (!text.empty())
        m_message = text;

    unsigned short type = 0;
    rc = static_cast<long>(params.GetProxyType(type));
    if (rc != 0 && rc != noAttribute) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStartParameters::GetProxyType", static_cast<unsigned int>(rc));
        return rc;
    }
    // An absent type gives 0, that is PROXY_TYPE_BASIC.
    m_type = static_cast<ProxyType>(rc == 0 ? type : 0);

    // One row per credential: the getter for the enciphered form, the getter for the clear form,
    // the log names, and the setter that re-enciphers with this object's CDataCrypt.
    struct Credential {
        uint32_t (CStartParameters::*getEnciphered)(unsigned int&, unsigned char*) const;
        const char* enName;
        uint32_t (CStartParameters::*getPlain)(std::string&) const;
        const char* plainName;
        long (ProxyIfc::*set)(const std::string&);
    };
    const Credential credentials[] = {
        {&CStartParameters::GetProxyEnUser, "CStartParameters::GetProxyEnUser", &CStartParameters::GetProxyUser,
         "CStartParameters::GetProxyUser", &ProxyIfc::setProxyUser},
        {&CStartParameters::GetProxyEnPswd, "CStartParameters::GetProxyEnPswd", &CStartParameters::GetProxyPswd,
         "CStartParameters::GetProxyPswd", &ProxyIfc::setProxyPswd},
        {&CStartParameters::GetProxyEnAuthority, "CStartParameters::GetProxyEnAuthority",
         &CStartParameters::GetProxyAuthority, "CStartParameters::GetProxyAuthority", &ProxyIfc::setProxyAuthority},
    };
    // Marks each credential that was taken from its enciphered form with a non-empty value, so the
    // clear-form pass below does not overwrite it.
    bool stored[3] = {false, false, false};
    for (size_t i = 0; i < 3; ++i) {
        const Credential& credential = credentials[i];
        unsigned char buffer[kEnCredentialBufferSize];
        // length goes in as the buffer's capacity and comes back as the number of bytes written.
        // Absent or zero-length values fall through to the clear form.
        unsigned int length = kEnCredentialBufferSize;
        rc = static_cast<long>((params.*credential.getEnciphered)(length, buffer));
        if (rc == noAttribute || (rc == 0 && length == 0))
            continue;
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, credential.enName, static_cast<unsigned int>(rc));
            return rc;
        }
        std::string clear;
        // Decrypts the agent's bytes with a temporary CDataCrypt, then the setter enciphers them
        // again with m_dataCrypt. Credentials stored before a failing step stay stored.
        rc = getUnencryptedProxyString(length, buffer, clear);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProxyIfc::getUnencryptedProxyString", static_cast<unsigned int>(rc));
            return rc;
        }
        (this->*credential.set)(clear);
        stored[i] = !clear.empty();
        SecureString<std::string>::Reset(clear);
    }
    // Fallback pass: a credential whose enciphered form was absent, empty or decrypted to an empty
    // text is read in clear form. An absent clear form leaves the credential as it was.
    for (size_t i = 0; i < 3; ++i) {
        const Credential& credential = credentials[i];
        if (stored[i])
            continue;
        std::string clear;
        rc = static_cast<long>((params.*credential.getPlain)(clear));
        if (rc != 0 && rc != noAttribute) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, credential.plainName, static_cast<unsigned int>(rc));
            SecureString<std::string>::Reset(clear);
            return rc;
        }
        if (rc == 0)
            (this->*credential.set)(clear);
        SecureString<std::string>::Reset(clear);
    }
    return 0;
}
