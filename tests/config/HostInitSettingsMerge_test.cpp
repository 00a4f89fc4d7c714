/*
 * Tests HostInitSettings::mergeWith, which folds a series of parsed profiles into one target using
 * a different rule for each preference. Each profile is parsed from its own ClientInitialization
 * body into a separate HostInitSettings, merged, then destroyed, so the target is checked only
 * after its sources are gone. Results are read through the target's preference table or isEnabled,
 * and conflicts are found in the log. The target's state carries from one merge to the next until
 * Reset.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostInitSettings.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "ProfileEventFeeder.h"
#include "support/LogRecorder.h"

namespace {

// An empty body still yields a complete profile to merge, one that sets nothing explicitly.
std::unique_ptr<HostInitSettings> profile(const std::string& sectionBody)
{
    std::unique_ptr<HostInitSettings> settings(new HostInitSettings());
    ProfileEventFeeder feeder(*settings);
    EXPECT_TRUE(feeder.feed("<P><ClientInitialization>" + sectionBody + "</ClientInitialization></P>"));
    return settings;
}

// Merges the profiles in order into target.
void mergeAll(HostInitSettings& target, const std::vector<std::string>& bodies)
{
    for (const std::string& body : bodies)
        target.mergeWith(*profile(body));
}

// Reads the target's preference table directly; a missing preference fails the check and yields an
// empty string.
std::string valueOf(const HostInitSettings& settings, PreferenceId id)
{
    Preference* found = nullptr;
    EXPECT_TRUE(settings.m_pPreferenceInfo->getPreference(id, found));
    return found != nullptr ? found->getPreferenceValue() : "";
}

std::string element(const char* name, const char* text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// Each parent carries its own text followed by its children, which nests the failure policy and
// captive-portal remediation under AlwaysOn under AutomaticVPNPolicy.
const std::string kAlwaysOn =
    "<AutomaticVPNPolicy>true<AlwaysOn>true"
    "<ConnectFailurePolicy>Open<AllowCaptivePortalRemediation>true"
    "<CaptivePortalRemediationTimeout>9</CaptivePortalRemediationTimeout></AllowCaptivePortalRemediation>"
    "</ConnectFailurePolicy>"
    "<AllowVPNDisconnect>false</AllowVPNDisconnect><AllowedHosts>h1.test</AllowedHosts>"
    "<SuppressConnectionRetries>true</SuppressConnectionRetries></AlwaysOn></AutomaticVPNPolicy>";

TEST(HostInitSettingsMergeTest, ValueRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> profiles;
        PreferenceId id;
        const char* expected;
    } cases[] = {
        {"service disabled only while all disable it",
         {element("ServiceDisable", "true"), element("ServiceDisable", "false"), element("ServiceDisable", "true")},
         ServiceDisable, "false"},
        {"service disabled by all",
         {element("ServiceDisable", "true"), element("ServiceDisable", "true")}, ServiceDisable, "true"},
        {"auto connect on when any", {element("AutoConnectOnStart", "true"), ""}, AutoConnectOnStart, "true"},
        {"local proxy off when any", {"", element("AllowLocalProxyConnections", "false"), ""},
         AllowLocalProxyConnections, "false"},
        {"manual host input off when any", {element("AllowManualHostInput", "false")}, AllowManualHostInput,
         "false"},
        {"browser failover on when any", {element("CaptivePortalRemediationBrowserFailover", "true"), ""},
         CaptivePortalRemediationBrowserFailover, "true"},
        {"pre-connect message on when any", {element("ShowPreConnectMessage", "true"), ""}, ShowPreConnectMessage,
         "true"},
        {"proxy override with address",
         {"<ProxySettings>Override<PublicProxyServerAddress>proxy.test:8080</PublicProxyServerAddress>"
          "</ProxySettings>",
          ""},
         PublicProxyServerAddress, "proxy.test:8080"},
        {"native proxy leaves earlier value", {element("ProxySettings", "IgnoreProxy"), ""}, ProxySettings,
         "IgnoreProxy"},
        {"proxy other than override leaves the address",
         {"<ProxySettings>Override<PublicProxyServerAddress>p.test</PublicProxyServerAddress></ProxySettings>",
          element("ProxySettings", "IgnoreProxy")},
         PublicProxyServerAddress, "p.test"},
        {"server selection takes its children",
         {"<EnableAutomaticServerSelection>true"
          "<AutoServerSelectionImprovement>35</AutoServerSelectionImprovement></EnableAutomaticServerSelection>"},
         AutoServerSelectionImprovement, "35"},
        {"always on", {"", kAlwaysOn}, AlwaysOn, "true"},
        {"always on failure policy", {kAlwaysOn}, ConnectFailurePolicy, "Open"},
        {"always on remediation", {kAlwaysOn, ""}, AllowCaptivePortalRemediation, "true"},
        {"always on remediation timeout", {kAlwaysOn}, CaptivePortalRemediationTimeout, "9"},
        {"VPN disconnect off when any", {kAlwaysOn, ""}, AllowVPNDisconnect, "false"},
        {"allowed hosts from always-on profile", {kAlwaysOn, ""}, AllowedHosts, "h1.test"},
        {"suppress retries", {kAlwaysOn}, SuppressConnectionRetries, "true"},
        {"keychain of last specific profile",
         {element("CertificateStoreMac", "System"), element("CertificateStoreMac", "Login"),
          element("CertificateStoreMac", "All")},
         CertificateStoreMac, "Login"},
    };
    // ServiceDisable ends true only if every profile says true, so true, false, true gives
    // "false". Some flags turn on when any profile sets them, and others turn off when any profile
    // clears them. A later profile leaving ProxySettings at its default, or choosing another mode,
    // keeps the earlier value and Override address. CertificateStoreMac takes the last specific
    // store, so System, Login, All ends at "Login".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostInitSettings merged;
        mergeAll(merged, c.profiles);
        EXPECT_EQ(c.expected, valueOf(merged, c.id));
    }
}

TEST(HostInitSettingsMergeTest, ServiceDisableAfterResetStartsAgain)
{
    HostInitSettings merged;
    mergeAll(merged, {element("ServiceDisable", "false")});
    EXPECT_FALSE(merged.isEnabled(ServiceDisable));
    // Reset forgets the earlier false, so three true profiles disable the service again.
    merged.Reset();
    mergeAll(merged, {element("ServiceDisable", "true"), element("ServiceDisable", "true"),
                      element("ServiceDisable", "true")});
    EXPECT_TRUE(merged.isEnabled(ServiceDisable));
}

TEST(HostInitSettingsMergeTest, FlagRules)
{
    HostInitSettings merged;
    // UserControllable follows the profile that sets it, and EnableAutomaticServerSelection is
    // marked Available even though its value is false.
    mergeAll(merged, {"<AutoConnectOnStart UserControllable=\"false\">false</AutoConnectOnStart>",
                      "<EnableAutomaticServerSelection UserControllable=\"true\">false"
                      "</EnableAutomaticServerSelection>"});
    EXPECT_FALSE(merged.isEnabled(AutoConnectOnStart, UserControllable));
    EXPECT_TRUE(merged.isEnabled(EnableAutomaticServerSelection, UserControllable));
    EXPECT_TRUE(merged.isEnabled(EnableAutomaticServerSelection, Available));
}

TEST(HostInitSettingsMergeTest, KeychainConflictIsLogged)
{
    HostInitSettings merged;
    LogRecorder log;
    mergeAll(merged, {element("CertificateStoreMac", "System")});
    // A first specific store is no conflict; a differing second one is logged with the winner
    // named first.
    EXPECT_FALSE(log.contains("Conflicting"));
    mergeAll(merged, {element("CertificateStoreMac", "Login")});
    EXPECT_TRUE(log.contains("Conflicting CertificateStoreMac settings found. Using Login instead of System", 'W'));
}

// Builds a trusted-network section with corp.test as the trusted domain, the two policies and any
// extra children.
std::string tnd(const char* trusted, const char* untrusted, const std::string& extra = "")
{
    return std::string("<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.test</TrustedDNSDomains>") +
           element("TrustedNetworkPolicy", trusted) + element("UntrustedNetworkPolicy", untrusted) + extra +
           "</AutomaticVPNPolicy>";
}

TEST(HostInitSettingsMergeTest, TrustedNetworkPoliciesOfLowestRankWin)
{
    struct Case {
        const char* name;
        std::string second;
        const char* trusted;
        const char* untrusted;
        const char* log;
    } cases[] = {
        {"lower trusted rank taken", tnd("Pause", "Connect"), "Pause", "Connect",
         "Conflicting Trusted/Untrusted policy settings found. Using Pause/Connect instead of Disconnect/Connect"},
        {"higher untrusted rank kept", tnd("DoNothing", "DoNothing"), "Disconnect", "Connect",
         "Conflicting Trusted/Untrusted policy settings found. Using Disconnect/Connect instead of "
         "DoNothing/DoNothing"},
        {"equal policies", tnd("Disconnect", "Connect"), "Disconnect", "Connect", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostInitSettings merged;
        LogRecorder log;
        // Every row starts from Disconnect/Connect, which a fresh target takes without any
        // conflict.
        mergeAll(merged, {tnd("Disconnect", "Connect")});
        EXPECT_FALSE(log.contains("Conflicting"));
        // Pause/Connect replaces that pair and DoNothing/DoNothing does not, yet both log a
        // warning naming the pair in use; an equal pair logs nothing.
        mergeAll(merged, {c.second});
        EXPECT_EQ(c.trusted, valueOf(merged, TrustedNetworkPolicy));
        EXPECT_EQ(c.untrusted, valueOf(merged, UntrustedNetworkPolicy));
        if (c.log != nullptr)
            EXPECT_TRUE(log.contains(c.log, 'W'));
        else
            EXPECT_FALSE(log.contains("Conflicting"));
    }
}

TEST(HostInitSettingsMergeTest, FreshDefaultTakesFirstProfileTrustedNetworkSettings)
{
    HostInitSettings merged;
    LogRecorder log;
    // A fresh target takes the first profile's whole trusted-network set, DNS servers and
    // session-timeout bypass included, without logging a conflict.
    mergeAll(merged, {tnd("Pause", "DoNothing",
                          "<BypassConnectUponSessionTimeout>true</BypassConnectUponSessionTimeout>"
                          "<TrustedDNSServers>10.0.0.1</TrustedDNSServers>")});
    EXPECT_EQ("Pause", valueOf(merged, TrustedNetworkPolicy));
    EXPECT_EQ("DoNothing", valueOf(merged, UntrustedNetworkPolicy));
    EXPECT_EQ("corp.test", valueOf(merged, TrustedDNSDomains));
    EXPECT_EQ("10.0.0.1", valueOf(merged, TrustedDNSServers));
    EXPECT_TRUE(merged.isEnabled(BypassConnectUponSessionTimeout));
    EXPECT_TRUE(merged.isEnabled(AutomaticVPNPolicy));
    EXPECT_FALSE(log.contains("Conflicting"));
}

TEST(HostInitSettingsMergeTest, SecureTrustedServersWinAtEqualPolicies)
{
    const std::string secure = tnd("Disconnect", "Connect",
                                   "<TrustedHttpsServerList><TrustedHttpsServer><Address>s.test</Address>"
                                   "<Port>443</Port><CertificateHash>AB</CertificateHash></TrustedHttpsServer>"
                                   "</TrustedHttpsServerList>"
                                   "<DisableUntrustedInterfaces>true</DisableUntrustedInterfaces>");
    HostInitSettings merged;
    LogRecorder log;
    // When the policies are equal, the profile with a trusted HTTPS server list wins, and the
    // warning marks it as secure TND.
    mergeAll(merged, {tnd("Disconnect", "Connect"), secure});
    EXPECT_TRUE(log.contains("Using Disconnect/Connect (with secure TND enabled) instead of Disconnect/Connect", 'W'));
    EXPECT_TRUE(merged.isEnabledSecureTND());
    // The list is stored as address, port and hash joined by '!'.
    EXPECT_EQ("s.test!443!AB", valueOf(merged, TrustedHttpsServerList));
    // Setting the list's text must not reopen the trusted-server section,
    // which would swallow the later steps.
    EXPECT_TRUE(merged.isEnabled(DisableUntrustedInterfaces));
    EXPECT_FALSE(log.contains("defined a second time"));

    // A later profile with the same policies and no list changes nothing.
    log.clear();
    // Equal policies without a list leave the secure list in place and log nothing.
    mergeAll(merged, {tnd("Disconnect", "Connect")});
    EXPECT_FALSE(log.contains("Conflicting"));
    EXPECT_EQ("s.test!443!AB", valueOf(merged, TrustedHttpsServerList));
}

TEST(HostInitSettingsMergeTest, MissingPreferencesOfOtherAreLoggedAndSkipped)
{
    HostInitSettings merged;
    std::unique_ptr<HostInitSettings> other = profile(element("CertificateStoreMac", "Login"));
    // Swapping in an empty PreferenceInfo makes every preference of other missing.
    delete other->m_pPreferenceInfo;
    other->m_pPreferenceInfo = new PreferenceInfo();
    LogRecorder log;
    merged.mergeWith(*other);
    // Each missing preference is logged by name as an error and skipped, so the target keeps its
    // defaults "All" and "Native".
    EXPECT_TRUE(log.contains("ProxySettings", 'E'));
    EXPECT_TRUE(log.contains("CertificateStoreMac", 'E'));
    EXPECT_EQ("All", valueOf(merged, CertificateStoreMac));
    EXPECT_EQ("Native", valueOf(merged, ProxySettings));
}

}  // namespace
