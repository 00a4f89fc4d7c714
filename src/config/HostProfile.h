// One "HostEntry" of a client profile: a secure gateway the user may connect
// to, with its group, stand-by servers, certificate pins and policy, IKE
// settings, per-host enrolment data and connect-on-demand domains. Filled
// by the profile reader through setAttribute/setActiveElementValue after it
// writes m_ActiveElementName; refused values are logged and replaced by the
// default, nothing fails. No lock: callers sharing an entry lock around it.
#pragma once

#include <list>
#include <string>

#include "CertAuthMode.h"
#include "IHostData.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

class HostProfile : public IHostData {
public:
    // Defaults: policy "Auto", protocol "SSL", everything else empty or false.
    explicit HostProfile(bool hostInProfile);
    // Copies every field, the active element name and lists included.
    HostProfile(const HostProfile& other);
    HostProfile& operator=(const HostProfile& other);
    // Takes only what the interface offers; every other field stays empty.
    explicit HostProfile(const IHostData& other);
    ~HostProfile() override;

    // Both keep the argument up to its first zero character.
    void setHostName(const std::string& name) override;
    std::string getHostName() const override;
    void setHostAddress(const std::string& address) override;
    // The host name when no address is set.
    std::string getHostAddress() const override;
    std::string getUserGroup() const;
    std::string getAutomaticSCEPHost() const;
    std::string getCAURL() const;
    std::string getCAThumbprint() const;
    bool getPromptForChallengePW() const;
    bool isConnectOnDemandEnabled() const;
    bool isActiveOnImportEnabled() const;

    // "Auto", "Manual" or "None"; anything else is logged and stored as "Auto".
    void setCertificatePolicy(const std::string& policy) override;
    void setCertificatePolicy(CertAuthMode mode);
    std::string getCertificatePolicy() const override;
    // Unchecked.
    void setPrimaryProtocol(const std::string& protocol) override;
    // SSL or IPsec; anything else is logged and stored as "SSL".
    void setPrimaryProtocol(ConnectProtocolType type);
    std::string getPrimaryProtocol() const override;
    void setStandardAuthOnly(bool standardOnly) override;
    bool getStandardAuthOnly() const override;
    // Unchecked.
    void setAuthMethodDuringIKENegotiation(const std::string& method) override;
    // 3 to 7 store the method's name and set standard authentication only;
    // 8 empties it and clears that flag; other values are logged and ignored.
    void setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method);
    std::string getAuthMethodDuringIKENegotiation() const override;
    void setIKEIdentity(const std::string& identity) override;
    std::string getIKEIdentity() const override;
    void setCertAuthHash(const std::string& hash) override;
    std::string getCertAuthHash() const override;
    bool getHostInProfile() const override;
    bool isHostInProfile() const;
    void setHostInProfile(bool inProfile) override;

    const std::list<std::string>& getAlwaysConnectDomainList() const;
    const std::list<std::string>& getNeverConnectDomainList() const;
    const std::list<std::string>& getConnectIfNeededDomainList() const;

    // Attribute of the active element; only those of "CAURL" are taken.
    void setAttribute(const std::string& name, const std::string& value);
    // Text of the active element; a recognised element empties the name.
    void setActiveElementValue(const std::string& value);
    // Nine "Label=value" lines describing the entry.
    std::string GetDescription();

    static const std::string ProtocolIPsec;
    static const std::string ProtocolSSL;
    static const std::string AuthMethodEAP_MD5;
    static const std::string AuthMethodEAP_MSCHAPv2;
    static const std::string AuthMethodEAP_GTC;
    static const std::string AuthMethodIKE_RSA;
    static const std::string AuthMethodIKE_ECDSA;
    static const std::string CertPolicyManual;
    static const std::string CertPolicyAuto;
    static const std::string CertPolicyNone;

private:
    std::string m_HostName;
    std::string m_HostAddress;
    std::string m_UserGroup;

public:
    // Written by the profile reader before each attribute and text.
    std::string m_ActiveElementName;

private:
    std::string m_AutomaticSCEPHost;
    std::string m_CAURL;
    std::string m_CAThumbprint;
    bool m_bPromptForChallengePW;
    bool m_bConnectOnDemand;
    bool m_bActivateOnImport;
    std::string m_CertificatePolicy;
    std::list<std::string> m_AlwaysConnectDomainList;
    std::list<std::string> m_NeverConnectDomainList;
    std::list<std::string> m_ConnectIfNeededDomainList;
    std::string m_PrimaryProtocol;
    bool m_bStandardAuthOnly;
    std::string m_AuthMethodDuringIKENegotiation;
    std::string m_IKEIdentity;
    std::string m_CertAuthHash;

public:
    std::list<std::string> m_BackupServerList;
    std::list<std::string> m_LoadBalancingServerList;
    std::list<std::string> m_CertificatePinList;

private:
    bool m_bHostInProfile;
};
