// The HTTP proxy through which the client reaches a gateway: kind, host,
// port, the realm and message of its challenge, and the user's proxy
// credentials. The credentials are held only enciphered with the process's
// data-protection service (the key agreed with the agent), so the bytes can
// be forwarded to the agent unchanged; clear copies exist only in
// UnprotectedCredential values, which wipe themselves. Without a
// data-protection object the proxy is a plain description: setters store
// nothing and report success, getters give empty texts or null.
// No lock: owners that share one between threads guard it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ConnectPromptInfo;
class CDnldrArgsTlv;
class CStartParameters;
class IDataCrypt;

enum ProxyType : uint32_t {
    PROXY_TYPE_BASIC = 0,
    PROXY_TYPE_NTLM = 1,
    PROXY_TYPE_UNUSED = 2,  // produced by no component; prompts without credentials
    PROXY_TYPE_NONE = 3,    // direct connection
};

class ProxyIfc {
public:
    // One decrypted credential; every character (spare capacity included)
    // is overwritten with zero before the storage is released or reused.
    class UnprotectedCredential : public std::string {
    public:
        UnprotectedCredential() {}
        UnprotectedCredential(const UnprotectedCredential& other) : std::string(other) {}
        UnprotectedCredential& operator=(const UnprotectedCredential& other);
        ~UnprotectedCredential();

        // Overwrites the storage with zeros and empties the text.
        void wipe();
    };

    // Default message, no credentials; creates the data-protection object.
    ProxyIfc(ProxyType type, bool agentRequest);
    ProxyIfc(const ProxyIfc& other);
    // Copies everything, enciphered bytes unchanged; the target gets a
    // data-protection object of its own (same process key).
    ProxyIfc& operator=(const ProxyIfc& other);
    virtual ~ProxyIfc();

    // Replaces the data-protection object; on failure (logged) there is none.
    void createCrypto();

    // Enciphers and stores a credential: 0, or the logged failure.
    long setProxyUser(const std::string& user);
    long setProxyPswd(const std::string& password);
    long setProxyAuthority(const std::string& authority);

    // The decrypted credential; empty when none is stored or decryption
    // failed (logged).
    UnprotectedCredential getProxyUser() const;
    UnprotectedCredential getProxyPswd() const;
    UnprotectedCredential getProxyAuthority() const;

    // The enciphered bytes, owned by this object and valid until the next
    // change of that credential. An absent credential is first stored as the
    // enciphered empty text. Null without data protection or when
    // enciphering fails.
    const std::vector<unsigned char>* getEncryptedProxyUser();
    const std::vector<unsigned char>* getEncryptedProxyPswd();
    const std::vector<unsigned char>* getEncryptedProxyAuthority();

    // Empties target, then enciphers text with its terminating zero into it.
    // GLOBAL_ERROR_NOT_IMPLEMENTED without data protection.
    long setEncrypted(const std::string& text, std::vector<unsigned char>& target) const;
    // GLOBAL_ERROR_NOT_IMPLEMENTED without data protection, else 0 or the
    // decryption's failure (logged).
    long getDecrypted(const std::vector<unsigned char>& data, UnprotectedCredential& out) const;
    // Decrypts bytes that arrive from the agent with a temporary
    // data-protection object. GLOBAL_ERROR_BAD_PARAMETER for no bytes.
    // Wipe out when done with it.
    static long getUnencryptedProxyString(unsigned int length, const unsigned char* bytes, std::string& out);

    // NTLM with an authority: authority "\" user; else the user.
    UnprotectedCredential getProxyQualifiedUser() const;
    // Host, then ":" port when the port is set.
    std::string getProxyHostData() const;

    // Turns the prompt set into the proxy-credential prompt (type 2).
    void setConnectPromptInfo(ConnectPromptInfo& prompt);
    void configureBasicProxy(ConnectPromptInfo& prompt);
    void configureNtlmProxy(ConnectPromptInfo& prompt);
    // Stores the answers of the user, password and authority entries.
    void transferFromConnectPromptInfo(ConnectPromptInfo& prompt);

    // Proxy settings for the downloader; 0 or the first failure (logged).
    long transferToDnldrArgsTlv(CDnldrArgsTlv& args);
    // Proxy settings from start parameters; an absent attribute is no
    // failure. 0 or the first failure (logged).
    long transferFromStartParams(const CStartParameters& params);

    static const std::string ContinueTag;
    static const std::string HostDataTag;
    static const std::string UserTag;
    static const std::string PswdTag;
    static const std::string AuthorityTag;
    static const std::string RealmTag;
    static const std::string UserLabel;
    static const std::string PswdLabel;
    static const std::string AuthorityLabel;
    static const std::string RealmLabel;

    ProxyType m_type;
    bool m_agentRequest;
    std::string m_host;
    std::string m_port;
    std::string m_realm;
    std::string m_message;

private:
    long setCredential(const std::string& text, std::vector<unsigned char>& target);
    UnprotectedCredential getCredential(const std::vector<unsigned char>& data) const;
    const std::vector<unsigned char>* getEncryptedCredential(std::vector<unsigned char>& data);

    std::vector<unsigned char> m_enUser;
    std::vector<unsigned char> m_enPswd;
    std::vector<unsigned char> m_enAuthority;
    IDataCrypt* m_dataCrypt;
};
