// Identifiers, attribute flags and scopes of the preference table. Other
// subsystems exchange preferences by these numbers.
#pragma once

#include <cstdint>

// Values run without gaps from 0 to 62, and UnknownPreference sits right after them at 63, so it
// equals the number of named preferences. Other subsystems exchange these numbers, so an existing
// value must keep its number.
enum PreferenceId : uint32_t {
    ServiceDisable = 0,
    CertificateStoreOverride = 1,
    CertificateStore = 2,
    CertificateStoreMac = 3,
    CertificateStoreLinux = 4,
    ShowPreConnectMessage = 5,
    AutoConnectOnStart = 6,
    MinimizeOnConnect = 7,
    LocalLanAccess = 8,
    DisableCaptivePortalDetection = 9,
    AutoReconnect = 10,
    AutoReconnectBehavior = 11,
    SuspendOnConnectedStandby = 12,
    UseStartBeforeLogon = 13,
    AutoUpdate = 14,
    RSASecurIDIntegration = 15,
    WindowsLogonEnforcement = 16,
    WindowsVPNEstablishment = 17,
    LinuxLogonEnforcement = 18,
    LinuxVPNEstablishment = 19,
    ProxySettings = 20,
    AllowLocalProxyConnections = 21,
    PPPExclusion = 22,
    PPPExclusionServerIP = 23,
    AutomaticVPNPolicy = 24,
    TrustedNetworkPolicy = 25,
    UntrustedNetworkPolicy = 26,
    BypassConnectUponSessionTimeout = 27,
    TrustedDNSDomains = 28,
    TrustedDNSServers = 29,
    TrustedHttpsServerList = 30,
    DisableUntrustedInterfaces = 31,
    AlwaysOn = 32,
    ConnectFailurePolicy = 33,
    AllowCaptivePortalRemediation = 34,
    CaptivePortalRemediationTimeout = 35,
    ApplyLastVPNLocalResourceRules = 36,
    AllowVPNDisconnect = 37,
    SuppressConnectionRetries = 38,
    AllowedHosts = 39,
    EnableScripting = 40,
    TerminateScriptOnNextEvent = 41,
    EnablePostSBLOnConnectScript = 42,
    AutomaticCertSelection = 43,
    RetainVpnOnLogoff = 44,
    UserEnforcement = 45,
    DeviceLockRequired = 46,
    DeviceLockMaximumTimeoutMinutes = 47,
    DeviceLockMinimumPasswordLength = 48,
    DeviceLockPasswordComplexity = 49,
    EnableAutomaticServerSelection = 50,
    AutoServerSelectionImprovement = 51,
    AutoServerSelectionSuspendTime = 52,
    AuthenticationTimeout = 53,
    SafeWordSofTokenIntegration = 54,
    AllowIPsecOverSSL = 55,
    ClearSmartcardPin = 56,
    IPProtocolSupport = 57,
    CaptivePortalRemediationBrowserFailover = 58,
    AllowManualHostInput = 59,
    BlockUntrustedServers = 60,
    PublicProxyServerAddress = 61,
    CertificatePinning = 62,
    // Names no preference: the parent of a top-level preference and the
    // answer of a failed look-up.
    UnknownPreference = 63,
};

// Real attributes are numbered 0 to 3, and UnknownAttribute follows at 4, so it equals their
// count. A preference's attribute is sent between subsystems by these numbers just as the
// preference itself is.
enum PreferenceAttribute : uint32_t {
    Available = 0,
    UserControllable = 1,
    UserControlAllowed = 2,
    PostAuthVerification = 3,
    UnknownAttribute = 4,
};

// The preference file a preference belongs to.
enum PreferenceScope : uint32_t {
    // The user and global files are the only two scopes that are files of their own.
    // PreferenceScopeBoth names no third file; it stands for the two files taken together.
    PreferenceScopeUser = 0,
    PreferenceScopeGlobal = 1,
    PreferenceScopeBoth = 2,  // the user file first, then the global file
};
