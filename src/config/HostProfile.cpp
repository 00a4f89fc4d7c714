/*
 * Implements one host entry of the client profile. Class constants hold the accepted words for
 * protocol, authentication method and certificate policy, and a local table holds the profile's
 * element and attribute names. The profile reader writes m_ActiveElementName and then calls
 * setAttribute and setActiveElementValue, which use that name to pick the field or list that
 * receives the value. Unknown policy or protocol words are logged and replaced by the default.
 * Copies come either from another HostProfile, taking every field, or from any IHostData, taking
 * only the interface fields; GetDescription renders a short summary.
 */
#include "HostProfile.h"

#include "ApiUtil.h"
#include "CAppLog.h"

// These strings are both the values stored in the fields and the words compared against profile
// text, so changing one changes which profile values are accepted and what getters return.
const std::string HostProfile::ProtocolIPsec = "IPsec";
const std::string HostProfile::ProtocolSSL = "SSL";
const std::string HostProfile::AuthMethodEAP_MD5 = "EAP-MD5";
const std::string HostProfile::AuthMethodEAP_MSCHAPv2 = "EAP-MSCHAPv2";
const std::string HostProfile::AuthMethodEAP_GTC = "EAP-GTC";
const std::string HostProfile::AuthMethodIKE_RSA = "IKE-RSA";
const std::string HostProfile::AuthMethodIKE_ECDSA = "IKE-ECDSA";
const std::string HostProfile::CertPolicyManual = "Manual";
const std::string HostProfile::CertPolicyAuto = "Auto";
const std::string HostProfile::CertPolicyNone = "None";

namespace {
// Compared by exact, case-sensitive equality in setAttribute and setActiveElementValue; an element
// spelled differently in the profile matches nothing and is ignored.
const char* const kHostName = "HostName";
const char* const kHostAddress = "HostAddress";
const char* const kUserGroup = "UserGroup";
const char* const kAutomaticSCEPHost = "AutomaticSCEPHost";
const char* const kCAURL = "CAURL";
const char* const kAuthMethod = "AuthMethodDuringIKENegotiation";
const char* const kIKEIdentity = "IKEIdentity";
const char* const kProfileBackupServerList = "BackupServerList";
const char* const kProfileLoadBalancingServerList = "LoadBalancingServerList";
const char* const kProfileCertificatePinList = "CertificatePinList";
const char* const kProfileAlwaysConnectDomainList = "AlwaysConnectDomainList";
const char* const kProfileNeverConnectDomainList = "NeverConnectDomainList";
const char* const kProfileConnectIfNeededDomainList = "ConnectIfNeededDomainList";
const char* const kCertificatePolicy = "CertificatePolicy";
const char* const kConnectOnDemand = "ConnectOnDemand";
const char* const kActivateOnImport = "ActivateOnImport";
const char* const kStandardAuthOnly = "StandardAuthenticationOnly";
const char* const kPrimaryProtocol = "PrimaryProtocol";
const char* const kPromptForChallengePW = "PromptForChallengePW";
const char* const kThumbprint = "Thumbprint";
// A boolean element or attribute counts as set only for exactly "true"; "True", "1" or "yes" all
// read as false.
const char* const kProfileTrue = "true";
}  // namespace

// Both copy constructors delegate here first, so every field has its default before it is
// overwritten.
HostProfile::HostProfile(bool hostInProfile)
    : m_bPromptForChallengePW(false),
      m_bConnectOnDemand(false),
      m_bActivateOnImport(false),
      m_CertificatePolicy(CertPolicyAuto),
      m_PrimaryProtocol(ProtocolSSL),
      m_bStandardAuthOnly(false),
      m_bHostInProfile(hostInProfile)
{
}

// Delegation gives the defaults, then the assignment overwrites them.
HostProfile::HostProfile(const HostProfile& other) : HostProfile(other.m_bHostInProfile)
{
    *this = other;
}

HostProfile& HostProfile::operator=(const HostProfile& other)
{
    // On self-assignment it returns at once, so ApiStringListCopy is never given the same list as
    // both source and target.
    if (this == &other)
        return *this;
    m_HostName = other.m_HostName;
    m_HostAddress = other.m_HostAddress;
    m_UserGroup = other.m_UserGroup;
    // The pending element name is copied as well, so a copy taken in the middle of parsing routes
    // the next value to the same field.
    m_ActiveElementName = other.m_ActiveElementName;
    m_AutomaticSCEPHost = other.m_AutomaticSCEPHost;
    m_CAURL = other.m_CAURL;
    m_CAThumbprint = other.m_CAThumbprint;
    m_bPromptForChallengePW = other.m_bPromptForChallengePW;
    m_bConnectOnDemand = other.m_bConnectOnDemand;
    m_bActivateOnImport = other.m_bActivateOnImport;
    m_CertificatePolicy = other.m_CertificatePolicy;
    m_AlwaysConnectDomainList = other.m_AlwaysConnectDomainList;
    m_NeverConnectDomainList = other.m_NeverConnectDomainList;
    m_ConnectIfNeededDomainList = other.m_ConnectIfNeededDomainList;
    m_PrimaryProtocol = other.m_PrimaryProtocol;
    m_bStandardAuthOnly = other.m_bStandardAuthOnly;
    m_AuthMethodDuringIKENegotiation = other.m_AuthMethodDuringIKENegotiation;
    m_IKEIdentity = other.m_IKEIdentity;
    m_CertAuthHash = other.m_CertAuthHash;
    ApiUtil::ApiStringListCopy(other.m_BackupServerList, m_BackupServerList);
    ApiUtil::ApiStringListCopy(other.m_LoadBalancingServerList, m_LoadBalancingServerList);
    ApiUtil::ApiStringListCopy(other.m_CertificatePinList, m_CertificatePinList);
    // The copy constructor already set this flag through delegation; here it matters for plain
    // assignment between two existing entries.
    m_bHostInProfile = other.m_bHostInProfile;
    return *this;
}

// Policy and protocol are copied as the source returns them, without the word checks of the
// setters, so a value such as "manual" is stored unchanged.
HostProfile::HostProfile(const IHostData& other) : HostProfile(other.getHostInProfile())
{
    m_HostName = other.getHostName();
    m_HostAddress = other.getHostAddress();
    m_CertificatePolicy = other.getCertificatePolicy();
    m_CertAuthHash = other.getCertAuthHash();
    m_PrimaryProtocol = other.getPrimaryProtocol();
    m_bStandardAuthOnly = other.getStandardAuthOnly();
    m_AuthMethodDuringIKENegotiation = other.getAuthMethodDuringIKENegotiation();
    m_IKEIdentity = other.getIKEIdentity();
}

HostProfile::~HostProfile() = default;

void HostProfile::setHostName(const std::string& name)
{
    m_HostName = name.c_str();
}

std::string HostProfile::getHostName() const
{
    return m_HostName;
}

void HostProfile::setHostAddress(const std::string& address)
{
    m_HostAddress = address.c_str();
}

std::string HostProfile::getHostAddress() const
{
    return m_HostAddress.empty() ? m_HostName : m_HostAddress;
}

std::string HostProfile::getUserGroup() const
{
    return m_UserGroup;
}

std::string HostProfile::getAutomaticSCEPHost() const
{
    return m_AutomaticSCEPHost;
}

std::string HostProfile::getCAURL() const
{
    return m_CAURL;
}

std::string HostProfile::getCAThumbprint() const
{
    return m_CAThumbprint;
}

bool HostProfile::getPromptForChallengePW() const
{
    return m_bPromptForChallengePW;
}

bool HostProfile::isConnectOnDemandEnabled() const
{
    return m_bConnectOnDemand;
}

bool HostProfile::isActiveOnImportEnabled() const
{
    return m_bActivateOnImport;
}

// The match is case-sensitive: "auto" is logged as invalid and stored as "Auto".
void HostProfile::setCertificatePolicy(const std::string& policy)
{
    if (policy == CertPolicyManual || policy == CertPolicyAuto || policy == CertPolicyNone) {
        m_CertificatePolicy = policy;
        return;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.", policy.c_str());
    m_CertificatePolicy = CertPolicyAuto;
}

void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    switch (mode) {
    case CERT_AUTH_MODE_AUTO:
        m_CertificatePolicy = CertPolicyAuto;
        break;
    case CERT_AUTH_MODE_NONE:
        m_CertificatePolicy = CertPolicyNone;
        break;
    case CERT_AUTH_MODE_MANUAL:
        m_CertificatePolicy = CertPolicyManual;
        break;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid cert auth mode: %i. Defaulting to Automatic.",
                      static_cast<int>(mode));
        m_CertificatePolicy = CertPolicyAuto;
        break;
    }
}

std::string HostProfile::getCertificatePolicy() const
{
    return m_CertificatePolicy;
}

void HostProfile::setPrimaryProtocol(const std::string& protocol)
{
    m_PrimaryProtocol = protocol;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType type)
{
    if (type == PROTOCOL_TYPE_SSL) {
        m_PrimaryProtocol = ProtocolSSL;
    } else if (type == PROTOCOL_TYPE_IPSEC) {
        m_PrimaryProtocol = ProtocolIPsec;
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid ConnectProtocolType: %i. Defaulting to SSL.",
                      static_cast<int>(type));
        m_PrimaryProtocol = ProtocolSSL;
    }
}

std::string HostProfile::getPrimaryProtocol() const
{
    return m_PrimaryProtocol;
}

void HostProfile::setStandardAuthOnly(bool standardOnly)
{
    m_bStandardAuthOnly = standardOnly;
}

bool HostProfile::getStandardAuthOnly() const
{
    return m_bStandardAuthOnly;
}

void HostProfile::setAuthMethodDuringIKENegotiation(const std::string& method)
{
    m_AuthMethodDuringIKENegotiation = method;
}

void HostProfile::setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method)
{
    // name points at one of the class constants, so a single assignment after the switch serves
    // all five methods. The NONE and unknown cases return early, so the null pointer is never
    // dereferenced.
    const std::string* name = nullptr;
    switch (method) {
    case USER_AUTH_METHOD_IKE_RSA:
        name = &AuthMethodIKE_RSA;
        break;
    case USER_AUTH_METHOD_IKE_ECDSA:
        name = &AuthMethodIKE_ECDSA;
        break;
    case USER_AUTH_METHOD_EAP_MD5:
        name = &AuthMethodEAP_MD5;
        break;
    case USER_AUTH_METHOD_EAP_MSCHAPV2:
        name = &AuthMethodEAP_MSCHAPv2;
        break;
    case USER_AUTH_METHOD_EAP_GTC:
        name = &AuthMethodEAP_GTC;
        break;
    case USER_AUTH_METHOD_NONE:
        m_AuthMethodDuringIKENegotiation.clear();
        // Clearing the method also clears standard-auth-only, so an emptied method never keeps the
        // flag from an earlier call of this overload.
        m_bStandardAuthOnly = false;
        return;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected auth method: %i.", static_cast<int>(method));
        // Unknown values leave both the method and the standard-auth-only flag as they were.
        return;
    }
    m_AuthMethodDuringIKENegotiation = *name;
    m_bStandardAuthOnly = true;
}

std::string HostProfile::getAuthMethodDuringIKENegotiation() const
{
    return m_AuthMethodDuringIKENegotiation;
}

void HostProfile::setIKEIdentity(const std::string& identity)
{
    m_IKEIdentity = identity;
}

std::string HostProfile::getIKEIdentity() const
{
    return m_IKEIdentity;
}

void HostProfile::setCertAuthHash(const std::string& hash)
{
    m_CertAuthHash = hash;
}

std::string HostProfile::getCertAuthHash() const
{
    return m_CertAuthHash;
}

bool HostProfile::getHostInProfile() const
{
    return m_bHostInProfile;
}

bool HostProfile::isHostInProfile() const
{
    return m_bHostInProfile;
}

void HostProfile::setHostInProfile(bool inProfile)
{
    m_bHostInProfile = inProfile;
}

// Each returned reference follows later changes to the list, including an assignment that replaces
// it.
const std::list<std::string>& HostProfile::getAlwaysConnectDomainList() const
{
    return m_AlwaysConnectDomainList;
}

const std::list<std::string>& HostProfile::getNeverConnectDomainList() const
{
    return m_NeverConnectDomainList;
}

const std::list<std::string>& HostProfile::getConnectIfNeededDomainList() const
{
    return m_ConnectIfNeededDomainList;
}

void HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes are taken only while the active element is "CAURL"; a Thumbprint attribute on any
    // other element is dropped. This method does not clear the name, so the CAURL text arriving
    // afterwards still reaches m_CAURL. Its attributes must therefore come before
    // setActiveElementValue, which clears the name.
    if (m_ActiveElementName != kCAURL)
        return;
    if (name == kPromptForChallengePW)
        m_bPromptForChallengePW = (value == kProfileTrue);
    else if (name == kThumbprint)
        m_CAThumbprint = value;
}

void HostProfile::setActiveElementValue(const std::string& value)
{
    // A reference to the member; it is only read before the clear at the end.
    const std::string& element = m_ActiveElementName;
    if (element == kHostName) {
        m_HostName = value;
    } else if (element == kHostAddress) {
        m_HostAddress = value;
    } else if (element == kUserGroup) {
        m_UserGroup = value;
    } else if (element == kAutomaticSCEPHost) {
        m_AutomaticSCEPHost = value;
    } else if (element == kCAURL) {
        m_CAURL = value;
    } else if (element == kAuthMethod) {
        m_AuthMethodDuringIKENegotiation = value;
    } else if (element == kIKEIdentity) {
        m_IKEIdentity = value;
    } else if (element == kProfileBackupServerList) {
        // List elements append one entry per call, so each repeated element adds one item; nothing
        // removes duplicates.
        m_BackupServerList.push_back(value);
    } else if (element == kProfileLoadBalancingServerList) {
        m_LoadBalancingServerList.push_back(value);
    } else if (element == kProfileCertificatePinList) {
        m_CertificatePinList.push_back(value);
    } else if (element == kProfileAlwaysConnectDomainList) {
        m_AlwaysConnectDomainList.push_back(value);
    } else if (element == kProfileNeverConnectDomainList) {
        m_NeverConnectDomainList.push_back(value);
    } else if (element == kProfileConnectIfNeededDomainList) {
        m_ConnectIfNeededDomainList.push_back(value);
    } else if (element == kCertificatePolicy) {
        // Goes through the checked setter, so an unknown policy word is logged and stored as
        // "Auto".
        setCertificatePolicy(value);
    } else if (element == kConnectOnDemand) {
        m_bConnectOnDemand = (value == kProfileTrue);
    } else if (element == kActivateOnImport) {
        m_bActivateOnImport = (value == kProfileTrue);
    } else if (element == kStandardAuthOnly) {
        m_bStandardAuthOnly = (value == kProfileTrue);
    } else if (element == kPrimaryProtocol) {
        // The same check as the policy, done inline, because setPrimaryProtocol(const
        // std::string&) stores anything. It is case-sensitive: "ssl" is logged and stored as
        // "SSL".
        if (value == ProtocolIPsec || value == ProtocolSSL) {
            m_PrimaryProtocol = value;
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.", value.c_str());
            m_PrimaryProtocol = ProtocolSSL;
        }
    } else {
        // An unrecognised element keeps its name, so later attributes and values are still tested
        // against it until the reader writes a new name.
        return;
    }
    // Once cleared, a second text call for the same element is ignored unless the reader sets the
    // name again.
    m_ActiveElementName.clear();
}

// Prints m_HostAddress directly rather than getHostAddress, so the Host line stays empty when only
// a name is set. Lists, user group, SCEP and CA data, and the on-demand flags are not included.
std::string HostProfile::GetDescription()
{
    std::string text;
    text += "Name=" + m_HostName + "\n";
    text += "Host=" + m_HostAddress + "\n";
    text += "CertPolicy=" + m_CertificatePolicy + "\n";
    text += "CertHash=" + m_CertAuthHash + "\n";
    text += std::string("StandardAuthOnly=") + (m_bStandardAuthOnly ? "1" : "0") + "\n";
    text += "IKEAuthMode=" + m_AuthMethodDuringIKENegotiation + "\n";
    text += "IKEIdentity=" + m_IKEIdentity + "\n";
    text += "ProtocolType=" + m_PrimaryProtocol + "\n";
    text += std::string("HostinProfile=") + (m_bHostInProfile ? "1" : "0") + "\n";
    return text;
}
