/*
 * Holds the static definition table for every preference and builds Preference objects from it.
 * The static lookups map between ids, names, scopes and parents, and treat any id outside the
 * table, or any row lacking this system's platform bits, as UnknownPreference.
 * createPreferenceFromId turns a row into a new Preference: it translates option labels, fills the
 * prompt entry through the constructor and copies the attribute flags. Each instance owns one
 * PromptEntry, which is replaced on copy and deleted on destruction. It also keeps a list of child
 * pointers that it does not own and that copies never inherit.
 */
#include "PreferenceBase.h"

#include <algorithm>
#include <cstring>

#include "CAppLog.h"
#include "MsgCatalog.h"
#include "Preference.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"

// Option values and defaults as they appear in the table, so callers can compare
// getPreferenceValue() against them; ProxyNative, for instance, equals the ProxySettings default
// "Native". Several constants share text, such as Automatic and PPPExclusionAutomatic.
const std::string PreferenceBase::PreferenceEnabled = "true";
const std::string PreferenceBase::PreferenceDisabled = "false";
const std::string PreferenceBase::DisconnectOnSuspend = "DisconnectOnSuspend";
const std::string PreferenceBase::ReconnectAfterResume = "ReconnectAfterResume";
const std::string PreferenceBase::AllStores = "All";
const std::string PreferenceBase::MachineStore = "Machine";
const std::string PreferenceBase::UserStore = "User";
const std::string PreferenceBase::SystemStore = "System";
const std::string PreferenceBase::LoginStore = "Login";
const std::string PreferenceBase::UserFirefoxNSS = "UserFirefoxNSS";
const std::string PreferenceBase::UserPEMFile = "UserPEMFile";
const std::string PreferenceBase::Automatic = "Automatic";
const std::string PreferenceBase::SoftwareToken = "SoftwareToken";
const std::string PreferenceBase::HardwareToken = "HardwareToken";
const std::string PreferenceBase::SingleLogon = "SingleLogon";
const std::string PreferenceBase::SingleLocalLogon = "SingleLocalLogon";
const std::string PreferenceBase::SingleLogonNoRemote = "SingleLogonNoRemote";
const std::string PreferenceBase::LocalUsersOnly = "LocalUsersOnly";
const std::string PreferenceBase::AllowRemoteUsers = "AllowRemoteUsers";
const std::string PreferenceBase::ProxyNative = "Native";
const std::string PreferenceBase::ProxyIgnoreProxy = "IgnoreProxy";
const std::string PreferenceBase::ProxyOverride = "Override";
const std::string PreferenceBase::PPPExclusionAutomatic = "Automatic";
const std::string PreferenceBase::PPPExclusionDisable = "Disable";
const std::string PreferenceBase::PPPExclusionOverride = "Override";
const std::string PreferenceBase::Connect = "Connect";
const std::string PreferenceBase::Pause = "Pause";
const std::string PreferenceBase::Disconnect = "Disconnect";
const std::string PreferenceBase::DoNothing = "DoNothing";
const std::string PreferenceBase::SameUserOnly = "SameUserOnly";
const std::string PreferenceBase::AnyUser = "AnyUser";
const std::string PreferenceBase::PasswordComplexityAlpha = "alpha";
const std::string PreferenceBase::PasswordComplexityPin = "pin";
const std::string PreferenceBase::PasswordComplexityStrong = "strong";
const std::string PreferenceBase::Open = "Open";
const std::string PreferenceBase::Closed = "Closed";
const std::string PreferenceBase::IPv4 = "IPv4";
const std::string PreferenceBase::IPv6 = "IPv6";
const std::string PreferenceBase::IPv4_IPv6 = "IPv4,IPv6";
const std::string PreferenceBase::IPv6_IPv4 = "IPv6,IPv4";

// Indexed by PreferenceAttribute: getAttributeIdFromName returns the matching index, and
// getAttributeNameFromId falls back to the entry at UnknownAttribute.
const char* const PreferenceBase::sm_attributeStrs[5] = {
    "Available", "UserControllable", "UserControlAllowed", "PostAuthVerification", "UnknownAttribute",
};

namespace {
// Platform bits of this system; the other bits of a row mark other platforms.
const uint32_t kPlatformBits = 0x20 | 0x40;
}  // namespace

// Constant-initialised (plain literals only), so it is complete before any
// dynamic initialisation or thread runs.
// Columns: id, name, label, prompt type, default, scope, attributes
// (Available, UserControllable, UserControlAllowed, PostAuthVerification),
// option count, option labels, option values, parent, platforms.
const PreferenceDefinition PreferenceBase::sm_defaultPreferences[PreferenceBase::PreferenceCount] = {
    {ServiceDisable, "ServiceDisable", "Disable VPN service", Prompt_Checkbox, "false", PreferenceScopeUser, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x77},
    {CertificateStoreOverride, "CertificateStoreOverride", "Overrides certificate store", Prompt_Checkbox, "false", PreferenceScopeUser, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {CertificateStore, "CertificateStore", "Default cert store", Prompt_Combo, "All", PreferenceScopeUser, {0, 0, 0, 0}, 3,
     {"All", "Machine", "User"},
     {"All", "Machine", "User"},
     UnknownPreference, 0x7},
    {CertificateStoreMac, "CertificateStoreMac", "Default keychain", Prompt_Combo, "All", PreferenceScopeUser, {0, 0, 0, 0}, 3,
     {"All", "System", "Login"},
     {"All", "System", "Login"},
     UnknownPreference, 0x60},
    {CertificateStoreLinux, "CertificateStoreLinux", "Default cert store", Prompt_Combo, "All", PreferenceScopeUser, {0, 0, 0, 0}, 3,
     {"All", "Machine", "User"},
     {"All", "Machine", "User"},
     UnknownPreference, 0x10},
    {ShowPreConnectMessage, "ShowPreConnectMessage", "Show pre-connect message", Prompt_Checkbox, "false", PreferenceScopeUser, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x27f},
    {AutoConnectOnStart, "AutoConnectOnStart", "Start VPN when Quarn Velmora is started", Prompt_Checkbox, "false", PreferenceScopeBoth, {1, 1, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x27f},
    {MinimizeOnConnect, "MinimizeOnConnect", "Minimize Quarn Velmora on VPN connect", Prompt_Checkbox, "true", PreferenceScopeUser, {1, 1, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x27f},
    {LocalLanAccess, "LocalLanAccess", "Allow local (LAN) access when using VPN (if configured)", Prompt_Checkbox, "false", PreferenceScopeBoth, {1, 1, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x37f},
    {DisableCaptivePortalDetection, "DisableCaptivePortalDetection", "Disable Captive Portal Detection", Prompt_Checkbox, "false", PreferenceScopeBoth, {1, 1, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x77},
    {AutoReconnect, "AutoReconnect", "Enable automatic VPN reconnect", Prompt_Checkbox, "true", PreferenceScopeUser, {0, 0, 1, 1}, 0,
     {},
     {},
     UnknownPreference, 0x3ff},
    {AutoReconnectBehavior, "AutoReconnectBehavior", "Upon waking from sleep mode:", Prompt_Combo, "ReconnectAfterResume", PreferenceScopeUser, {0, 0, 1, 1}, 2,
     {"Do not reconnect", "Reconnect"},
     {"DisconnectOnSuspend", "ReconnectAfterResume"},
     AutoReconnect, 0x3ef},
    {SuspendOnConnectedStandby, "SuspendOnConnectedStandby", "Suspend VPN during Connected Standby", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {UseStartBeforeLogon, "UseStartBeforeLogon", "Start VPN before user logon to computer", Prompt_Checkbox, "true", PreferenceScopeGlobal, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {AutoUpdate, "AutoUpdate", "Check for updates on VPN connect", Prompt_Checkbox, "true", PreferenceScopeBoth, {0, 0, 1, 1}, 0,
     {},
     {},
     UnknownPreference, 0x27f},
    {RSASecurIDIntegration, "RSASecurIDIntegration", "RSA SecurID Behavior:", Prompt_Combo, "Automatic", PreferenceScopeBoth, {0, 0, 1, 0}, 3,
     {"Automatic", "Software Token", "Hardware Token"},
     {"Automatic", "SoftwareToken", "HardwareToken"},
     UnknownPreference, 0xf},
    {WindowsLogonEnforcement, "WindowsLogonEnforcement", "Windows Logon Enforcement", Prompt_Combo, "SingleLocalLogon", PreferenceScopeGlobal, {0, 0, 0, 1}, 3,
     {"Single Logon", "Single Local Logon", "Single Logon No Remote"},
     {"SingleLogon", "SingleLocalLogon", "SingleLogonNoRemote"},
     UnknownPreference, 0x7},
    {WindowsVPNEstablishment, "WindowsVPNEstablishment", "Windows VPN Establishment", Prompt_Combo, "LocalUsersOnly", PreferenceScopeGlobal, {0, 0, 0, 1}, 2,
     {"Local Users Only", "Allow Remote Users"},
     {"LocalUsersOnly", "AllowRemoteUsers"},
     UnknownPreference, 0x7},
    {LinuxLogonEnforcement, "LinuxLogonEnforcement", "Linux Logon Enforcement", Prompt_Combo, "SingleLocalLogon", PreferenceScopeGlobal, {0, 0, 0, 1}, 3,
     {"Single Logon", "Single Local Logon", "Single Logon No Remote"},
     {"SingleLogon", "SingleLocalLogon", "SingleLogonNoRemote"},
     UnknownPreference, 0x10},
    {LinuxVPNEstablishment, "LinuxVPNEstablishment", "Linux VPN Establishment", Prompt_Combo, "LocalUsersOnly", PreferenceScopeGlobal, {0, 0, 0, 1}, 2,
     {"Local Users Only", "Allow Remote Users"},
     {"LocalUsersOnly", "AllowRemoteUsers"},
     UnknownPreference, 0x10},
    {ProxySettings, "ProxySettings", "Proxy Settings", Prompt_Combo, "Native", PreferenceScopeBoth, {1, 1, 1, 0}, 3,
     {"Native", "Ignore Proxy", "Override"},
     {"Native", "IgnoreProxy", "Override"},
     UnknownPreference, 0x27f},
    {AllowLocalProxyConnections, "AllowLocalProxyConnections", "Allow local proxy connections", Prompt_Checkbox, "true", PreferenceScopeBoth, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x37f},
    {PPPExclusion, "PPPExclusion", "PPP Exclusion:", Prompt_Combo, "Disable", PreferenceScopeBoth, {0, 0, 1, 0}, 3,
     {"Automatic", "Disable", "Override"},
     {"Automatic", "Disable", "Override"},
     UnknownPreference, 0x27f},
    {PPPExclusionServerIP, "PPPExclusionServerIP", "PPP Exclusion Server IP:", Prompt_Input, "", PreferenceScopeBoth, {0, 0, 1, 0}, 0,
     {},
     {},
     PPPExclusion, 0x27f},
    {AutomaticVPNPolicy, "AutomaticVPNPolicy", "Automatic VPN policy", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     UnknownPreference, 0x177},
    {TrustedNetworkPolicy, "TrustedNetworkPolicy", "Trusted network policy", Prompt_Combo, "Disconnect", PreferenceScopeGlobal, {0, 0, 0, 1}, 4,
     {"Connect", "Pause", "Disconnect", "Do nothing"},
     {"Connect", "Pause", "Disconnect", "DoNothing"},
     AutomaticVPNPolicy, 0x177},
    {UntrustedNetworkPolicy, "UntrustedNetworkPolicy", "Untrusted network policy", Prompt_Combo, "Connect", PreferenceScopeGlobal, {0, 0, 0, 1}, 2,
     {"Connect", "Do nothing"},
     {"Connect", "DoNothing"},
     AutomaticVPNPolicy, 0x177},
    {BypassConnectUponSessionTimeout, "BypassConnectUponSessionTimeout", "Bypass connect upon VPN session timeout", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AutomaticVPNPolicy, 0x177},
    {TrustedDNSDomains, "TrustedDNSDomains", "Trusted DNS domains", Prompt_Input, "", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AutomaticVPNPolicy, 0x177},
    {TrustedDNSServers, "TrustedDNSServers", "Trusted DNS Servers", Prompt_Input, "", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AutomaticVPNPolicy, 0x177},
    {TrustedHttpsServerList, "TrustedHttpsServerList", "Trusted Servers @ https://<server>[:<port>]", Prompt_Input, "", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AutomaticVPNPolicy, 0x177},
    {DisableUntrustedInterfaces, "DisableUntrustedInterfaces", "Disable interfaces without trusted server connectivity while in trusted network", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AutomaticVPNPolicy, 0x77},
    {AlwaysOn, "AlwaysOn", "Always on", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AutomaticVPNPolicy, 0x77},
    {ConnectFailurePolicy, "ConnectFailurePolicy", "Connect failure policy", Prompt_Combo, "Closed", PreferenceScopeGlobal, {0, 0, 0, 1}, 2,
     {"Open", "Closed"},
     {"Open", "Closed"},
     AlwaysOn, 0x77},
    {AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation", "Allow captive portal remediation", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     ConnectFailurePolicy, 0x77},
    {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", "Captive portal remediation timeout", Prompt_Input, "5", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AllowCaptivePortalRemediation, 0x77},
    {ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules", "Apply last VPN local resource rules", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     ConnectFailurePolicy, 0x77},
    {AllowVPNDisconnect, "AllowVPNDisconnect", "Allow VPN disconnect", Prompt_Checkbox, "true", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AlwaysOn, 0x77},
    {SuppressConnectionRetries, "SuppressConnectionRetries", "Suppress connection retries", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AlwaysOn, 0x77},
    {AllowedHosts, "AllowedHosts", "Allowed hosts with VPN disconnected during Always On", Prompt_Input, "", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     AlwaysOn, 0x77},
    {EnableScripting, "EnableScripting", "Enable scripting", Prompt_Checkbox, "false", PreferenceScopeUser, {0, 0, 1, 1}, 0,
     {},
     {},
     UnknownPreference, 0x27f},
    {TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", "TerminateScriptOnNextEvent", Prompt_Checkbox, "false", PreferenceScopeUser, {0, 0, 0, 1}, 0,
     {},
     {},
     EnableScripting, 0x27f},
    {EnablePostSBLOnConnectScript, "EnablePostSBLOnConnectScript", "EnablePostSBLOnConnectScript", Prompt_Checkbox, "true", PreferenceScopeUser, {0, 0, 0, 1}, 0,
     {},
     {},
     EnableScripting, 0x7},
    {AutomaticCertSelection, "AutomaticCertSelection", "Enable automatic certificate selection", Prompt_Checkbox, "true", PreferenceScopeUser, {0, 0, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {RetainVpnOnLogoff, "RetainVpnOnLogoff", "Retain VPN on logoff", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     UnknownPreference, 0x67},
    {UserEnforcement, "UserEnforcement", "User Enforcement", Prompt_Combo, "SameUserOnly", PreferenceScopeGlobal, {0, 0, 0, 1}, 2,
     {"Same user only", "Any user"},
     {"SameUserOnly", "AnyUser"},
     RetainVpnOnLogoff, 0x67},
    {DeviceLockRequired, "DeviceLockRequired", "Device Lock Required", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     UnknownPreference, 0x8},
    {DeviceLockMaximumTimeoutMinutes, "DeviceLockMaximumTimeoutMinutes", "Maximum Timeout Minutes", Prompt_Input, "0", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     DeviceLockRequired, 0x8},
    {DeviceLockMinimumPasswordLength, "DeviceLockMinimumPasswordLength", "Minimum Password Length", Prompt_Input, "0", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     DeviceLockRequired, 0x8},
    {DeviceLockPasswordComplexity, "DeviceLockPasswordComplexity", "Password Complexity", Prompt_Combo, "", PreferenceScopeGlobal, {0, 0, 0, 1}, 3,
     {"alpha", "PIN", "strong"},
     {"alpha", "pin", "strong"},
     DeviceLockRequired, 0x8},
    {EnableAutomaticServerSelection, "EnableAutomaticServerSelection", "Enable automatic VPN server selection", Prompt_Checkbox, "false", PreferenceScopeBoth, {0, 0, 1, 1}, 0,
     {},
     {},
     UnknownPreference, 0x77},
    {AutoServerSelectionImprovement, "AutoServerSelectionImprovement", "Performance Improvement Threshold", Prompt_Input, "20", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     EnableAutomaticServerSelection, 0x67},
    {AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime", "Suspension Time Threshold", Prompt_Input, "4", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     EnableAutomaticServerSelection, 0x67},
    {AuthenticationTimeout, "AuthenticationTimeout", "Authentication Timeout", Prompt_Input, "30", PreferenceScopeGlobal, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x3ff},
    {SafeWordSofTokenIntegration, "SafeWordSofTokenIntegration", "Use SafeWord SofToken PIN to get password", Prompt_Checkbox, "false", PreferenceScopeBoth, {0, 0, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {AllowIPsecOverSSL, "AllowIPsecOverSSL", "Allow IPsec over SSL", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {ClearSmartcardPin, "ClearSmartcardPin", "Do not remember SmartCard PIN", Prompt_Checkbox, "true", PreferenceScopeGlobal, {0, 0, 1, 1}, 0,
     {},
     {},
     UnknownPreference, 0x7},
    {IPProtocolSupport, "IPProtocolSupport", "Supported IP Protocols", Prompt_Combo, "IPv4,IPv6", PreferenceScopeGlobal, {0, 0, 0, 0}, 4,
     {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"},
     {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"},
     UnknownPreference, 0x3ff},
    {CaptivePortalRemediationBrowserFailover, "CaptivePortalRemediationBrowserFailover", "Allow user to remediate captive portal via external browser", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x67},
    {AllowManualHostInput, "AllowManualHostInput", "Allow user to add VPN host", Prompt_Checkbox, "true", PreferenceScopeGlobal, {0, 0, 0, 0}, 0,
     {},
     {},
     UnknownPreference, 0x3ff},
    {BlockUntrustedServers, "BlockUntrustedServers", "Block connections to untrusted servers", Prompt_Checkbox, "true", PreferenceScopeUser, {1, 1, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x3ff},
    {PublicProxyServerAddress, "PublicProxyServerAddress", "Public Proxy Server Address", Prompt_Input, "", PreferenceScopeGlobal, {1, 1, 1, 0}, 0,
     {},
     {},
     ProxySettings, 0x27f},
    {CertificatePinning, "CertificatePinning", "Certificate Pinning", Prompt_Checkbox, "false", PreferenceScopeGlobal, {0, 0, 0, 1}, 0,
     {},
     {},
     UnknownPreference, 0x77},
    {UnknownPreference, "UnknownPreference", nullptr, Prompt_Hidden, nullptr, PreferenceScopeBoth, {0, 0, 1, 0}, 0,
     {},
     {},
     UnknownPreference, 0x3ff},
};

// Lookups index sm_defaultPreferences directly by id, so each row must sit at the index of its own
// id. Any id at or beyond PreferenceCount gets the UnknownPreference row, so callers never index
// past the table. Platform bits are not checked here, and the constructor relies on this for name
// and scope.
const PreferenceDefinition& PreferenceBase::row(PreferenceId id)
{
    return sm_defaultPreferences[id < PreferenceCount ? id : UnknownPreference];
}

bool PreferenceBase::isPreferenceDefined(PreferenceId id)
{
    // True for any id in the table except UnknownPreference, whether or not its row applies to
    // this system.
    return id < UnknownPreference;
}

bool PreferenceBase::isValidPreference(PreferenceId id)
{
    // An id is valid only when its platforms mask shares a bit with kPlatformBits. For example,
    // 0x77 & 0x60 gives 0x60 and is valid. CertificateStore's 0x7 & 0x60 gives 0 and is rejected,
    // and so is DeviceLockRequired's 0x8.
    return id < UnknownPreference && (sm_defaultPreferences[id].platforms & kPlatformBits) != 0;
}

PreferenceId PreferenceBase::getPreferenceIdFromName(const std::string& name)
{
    // A linear, exact, case-sensitive search that stops before the fallback row. It ignores
    // platform bits, so it may return an id that isValidPreference rejects; "autoreconnect"
    // matches nothing and yields UnknownPreference.
    for (uint32_t id = 0; id < UnknownPreference; ++id) {
        if (name == sm_defaultPreferences[id].name)
            return static_cast<PreferenceId>(id);
    }
    return UnknownPreference;
}

PreferenceAttribute PreferenceBase::getAttributeIdFromName(const std::string& name)
{
    // Same search over the attribute names; any unmatched name yields UnknownAttribute.
    for (uint32_t attribute = 0; attribute < UnknownAttribute; ++attribute) {
        if (name == sm_attributeStrs[attribute])
            return static_cast<PreferenceAttribute>(attribute);
    }
    return UnknownAttribute;
}

std::string PreferenceBase::getPreferenceNameFromId(PreferenceId id)
{
    // An id that is not valid on this system reports the fallback row's name, "UnknownPreference",
    // rather than its own.
    return row(isValidPreference(id) ? id : UnknownPreference).name;
}

std::string PreferenceBase::getAttributeNameFromId(PreferenceAttribute attribute)
{
    // Out-of-range values map to the entry at UnknownAttribute instead of reading past the array.
    return sm_attributeStrs[attribute < UnknownAttribute ? attribute : UnknownAttribute];
}

PreferenceScope PreferenceBase::getPreferenceScopeFromId(PreferenceId id)
{
    // An invalid id reports the fallback row's scope, PreferenceScopeBoth.
    return row(isValidPreference(id) ? id : UnknownPreference).scope;
}

PreferenceId PreferenceBase::getParentId(PreferenceId id)
{
    // Top-level rows hold UnknownPreference as their parent, so this returns UnknownPreference
    // both for them and for invalid ids; AutoReconnectBehavior yields AutoReconnect.
    return isValidPreference(id) ? sm_defaultPreferences[id].parentId : UnknownPreference;
}

bool PreferenceBase::isParentPreference(PreferenceId id)
{
    // False for invalid ids even though getParentId reports no parent for them. Trees can be
    // deeper than one level: CaptivePortalRemediationTimeout sits under
    // AllowCaptivePortalRemediation, which sits under ConnectFailurePolicy, which sits under
    // AlwaysOn.
    return isValidPreference(id) && sm_defaultPreferences[id].parentId == UnknownPreference;
}

// Returns a new Preference that the caller must delete, or nullptr. The preference is built
// without a parent, so linking it into a tree is left to the caller.
Preference* PreferenceBase::createPreferenceFromId(PreferenceId id)
{
    // Rejects UnknownPreference and every row lacking this system's platform bits, so
    // CertificateStoreLinux, with mask 0x10, gives nullptr.
    if (!isValidPreference(id))
        return nullptr;
    const PreferenceDefinition& definition = sm_defaultPreferences[id];

    // Keyed by translated label, so options come out sorted by that text rather than in table
    // order, and two options whose labels translate alike collapse to the later value.
    std::map<std::string, std::string> options;
    // The clamp stops a row whose optionCount exceeds the array sizes from reading past
    // optionLabels or optionValues.
    const uint32_t optionCount = std::min(definition.optionCount, PreferenceDefinition::MaxOptions);
    for (uint32_t i = 0; i < optionCount; ++i) {
        std::string label;
        MsgCatalog::getMessage(definition.optionLabels[i], label);
        // For ProxySettings this maps the translated "Ignore Proxy" to the stored value
        // "IgnoreProxy".
        options[label] = definition.optionValues[i];
    }

    // The label and default go in untranslated, and the PreferenceBase constructor translates the
    // label. A row with no options passes nullptr, so the prompt entry receives the shared empty
    // option set.
    Preference* preference =
        new Preference(id, definition.label != nullptr ? definition.label : "", definition.promptType,
                       definition.defaultValue != nullptr ? definition.defaultValue : "",
                       optionCount != 0 ? &options : nullptr, nullptr);
    // Attribute columns follow sm_attributeStrs order: AutoReconnect's {0, 0, 1, 1} sets
    // UserControlAllowed and PostAuthVerification and clears the other two.
    for (uint32_t attribute = 0; attribute < UnknownAttribute; ++attribute)
        preference->setPreferenceAttribute(static_cast<PreferenceAttribute>(attribute),
                                           definition.attributes[attribute] != 0);
    // No flag in the loop above can hit the logged error path, since each index stays below
    // UnknownAttribute.
    return preference;
}

// The parent argument is unused here; Preference's constructor does the linking once the base is
// built. Name and scope come from the table row for id, not from the arguments, and an id at or
// past PreferenceCount takes the UnknownPreference row.
PreferenceBase::PreferenceBase(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                               std::map<std::string, std::string>* options, Preference*)
    : m_id(id), m_promptEntry(nullptr), m_scope(row(id).scope), m_attributes{false, false, false, false}
{
    std::string translated;
    // The label is translated before it reaches the prompt entry, so the entry holds the
    // translated text.
    MsgCatalog::getMessage(label.c_str(), translated);
    // This object owns the entry; it is deleted in the destructor or replaced by deepCopy.
    m_promptEntry = new PromptEntry(row(id).name, translated, type, value,
                                    options != nullptr ? *options : PromptEntryBase::EmptyLabelValues);
    // An option value given for a list is held as its option label.
    m_promptEntry->setValue(value);
}

// Starts from the same neutral state as an unknown preference, so the delete inside deepCopy acts
// on nullptr.
PreferenceBase::PreferenceBase(const PreferenceBase& other)
    : m_id(UnknownPreference), m_promptEntry(nullptr), m_scope(PreferenceScopeBoth), m_attributes{false, false, false, false}
{
    deepCopy(other);
}

PreferenceBase& PreferenceBase::operator=(const PreferenceBase& other)
{
    // Copy-assignment also goes through deepCopy, so an assigned preference loses its children and
    // takes a fresh copy of the other's prompt entry.
    deepCopy(other);
    return *this;
}

PreferenceBase::~PreferenceBase()
{
    // Only the prompt entry is released; child pointers and any parent's list that names this
    // object are left untouched.
    delete m_promptEntry;
}

void PreferenceBase::deepCopy(const PreferenceBase& other)
{
    // Without this check, a self-copy would clear the children.
    if (this == &other)
        return;
    // Children are per-object links, so a copy starts with none even when the source has some.
    m_children.clear();
    m_id = other.m_id;
    // The new entry is built before the old one is deleted, so if the copy throws, this object
    // still holds its previous entry.
    PromptEntry* entry = other.m_promptEntry != nullptr ? new PromptEntry(*other.m_promptEntry) : nullptr;
    delete m_promptEntry;
    m_promptEntry = entry;
    m_scope = other.m_scope;
    std::copy(std::begin(other.m_attributes), std::end(other.m_attributes), std::begin(m_attributes));
}

bool PreferenceBase::setPreferenceValue(const std::string& value)
{
    // False when there is no entry; otherwise whatever the entry's setValue reports.
    return m_promptEntry != nullptr && m_promptEntry->setValue(value);
}

const std::string& PreferenceBase::getPreferenceValue() const
{
    // With no entry this returns the shared empty string. Otherwise the reference points into the
    // entry and lasts only as long as that entry does.
    return m_promptEntry != nullptr ? m_promptEntry->getTrueValue() : PromptEntryBase::EmptyString;
}

const PreferenceId& PreferenceBase::getPreferenceId() const
{
    // Returned by reference into this object, so the referenced value changes if the object is
    // later assigned from another.
    return m_id;
}

PreferenceScope PreferenceBase::getPreferenceScope() const
{
    // Set at construction from the table row, or copied by deepCopy; nothing else here changes it.
    return m_scope;
}

void PreferenceBase::setPreferenceAttribute(const PreferenceAttribute& attribute, bool value)
{
    // Out-of-range attributes are logged as an unexpected error and ignored, leaving every flag as
    // it was.
    if (attribute >= UnknownAttribute) {
        CAppLog::LogReturnCode("setPreferenceAttribute", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "setPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED, nullptr, nullptr);
        return;
    }
    m_attributes[attribute] = value;
}

bool PreferenceBase::getPreferenceAttribute(const PreferenceAttribute& attribute) const
{
    // Out-of-range queries are logged and answer false rather than reading outside the array.
    if (attribute >= UnknownAttribute) {
        CAppLog::LogReturnCode("getPreferenceAttribute", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED, nullptr, nullptr);
        return false;
    }
    return m_attributes[attribute];
}

const std::list<Preference*>& PreferenceBase::getChildren() const
{
    // The list holds raw pointers that this object does not own.
    return m_children;
}

void PreferenceBase::addChildPreference(Preference* child)
{
    // There is no duplicate check: adding the same child twice lists it twice, and getChildren
    // returns children in the order they were added.
    m_children.push_back(child);
}

void PreferenceBase::removeChildPreference(Preference* child)
{
    // std::list::remove drops every occurrence of the pointer, so one call undoes repeated adds; a
    // pointer not in the list is ignored.
    m_children.remove(child);
}

PromptEntry* PreferenceBase::getPromptEntry() const
{
    // The entry stays owned by this object; the pointer becomes invalid once the object is
    // destroyed or assigned from another.
    return m_promptEntry;
}
