/*
 * Checks LocalTQPolicyInfo, the store of local policy switches, caching restrictions,
 * certificate-store exclusions and authorized servers. kBoolFields pairs each boolean setter with
 * the getter that reads it and with the value a fresh object reports. The tests then flip every
 * field, call Reset and compare against expectDefaults. Further tests cover the link between the
 * server-store and strict-trust switches, how caching options and store exclusions build up, and
 * copying.
 */
#include <gtest/gtest.h>

#include "LocalTQPolicyInfo.h"

namespace {

// Names like UseFIPSMode are overloaded as getter and setter. The pointer type in each table slot
// picks the const getter or the bool setter.
typedef bool (LocalTQPolicyInfo::*Getter)() const;
typedef void (LocalTQPolicyInfo::*Setter)(bool);

// One table row: a name for failure messages, the setter, the getter and the value a new object
// reports.
struct BoolField {
    const char* name;
    Setter set;
    Getter get;
    bool byDefault;
};

// For the update-lock rows, the setter is a lock and the getter reports whether the update is
// allowed. Their default is true, and calling the lock setter with false makes the getter return
// false.
const BoolField kBoolFields[] = {
    {"fips", &LocalTQPolicyInfo::UseFIPSMode, &LocalTQPolicyInfo::UseFIPSMode, false},
    {"downloader", &LocalTQPolicyInfo::BypassDownloader, &LocalTQPolicyInfo::BypassDownloader, false},
    {"localization", &LocalTQPolicyInfo::BypassDefaultLocalization, &LocalTQPolicyInfo::BypassDefaultLocalization, false},
    {"script deploy", &LocalTQPolicyInfo::RestrictScriptWebDeploy, &LocalTQPolicyInfo::RestrictScriptWebDeploy, false},
    {"help deploy", &LocalTQPolicyInfo::RestrictHelpWebDeploy, &LocalTQPolicyInfo::RestrictHelpWebDeploy, false},
    {"resource deploy", &LocalTQPolicyInfo::RestrictResourceWebDeploy, &LocalTQPolicyInfo::RestrictResourceWebDeploy, false},
    {"localization deploy", &LocalTQPolicyInfo::RestrictLocalizationWebDeploy,
     &LocalTQPolicyInfo::RestrictLocalizationWebDeploy, false},
    {"web launch", &LocalTQPolicyInfo::RestrictWebLaunchMode, &LocalTQPolicyInfo::RestrictWebLaunchMode, false},
    {"strict trust", &LocalTQPolicyInfo::StrictCertTrustMode, &LocalTQPolicyInfo::StrictCertTrustMode, false},
    {"crl", &LocalTQPolicyInfo::EnableCRLCheck, &LocalTQPolicyInfo::IsCRLCheckEnabled, false},
    {"ocsp", &LocalTQPolicyInfo::EnableOCSPRevocation, &LocalTQPolicyInfo::IsOCSPRevocationEnabled, false},
    {"server store", &LocalTQPolicyInfo::SetRestrictServerCertStore, &LocalTQPolicyInfo::IsRestrictServerCertStore, false},
    {"software", &LocalTQPolicyInfo::SetSoftwareUpdateLock, &LocalTQPolicyInfo::IsSoftwareUpdateAllowed, true},
    {"compliance", &LocalTQPolicyInfo::SetComplianceModuleSoftwareUpdateLock,
     &LocalTQPolicyInfo::IsComplianceModuleSoftwareUpdateAllowed, true},
    {"vpn profile", &LocalTQPolicyInfo::SetVPNProfileUpdateLock, &LocalTQPolicyInfo::IsVPNProfileUpdateAllowed, true},
    {"mgmt profile", &LocalTQPolicyInfo::SetMgmtVPNProfileUpdateLock, &LocalTQPolicyInfo::IsMgmtVPNProfileUpdateAllowed,
     true},
    {"kes profile", &LocalTQPolicyInfo::SetKESProfileUpdateLock, &LocalTQPolicyInfo::IsKESProfileUpdateAllowed, true},
    {"service profile", &LocalTQPolicyInfo::SetServiceProfileUpdateLock, &LocalTQPolicyInfo::IsServiceProfileUpdateAllowed,
     true},
    {"script", &LocalTQPolicyInfo::SetScriptUpdateLock, &LocalTQPolicyInfo::IsScriptUpdateAllowed, true},
    {"help", &LocalTQPolicyInfo::SetHelpUpdateLock, &LocalTQPolicyInfo::IsHelpUpdateAllowed, true},
    {"resource", &LocalTQPolicyInfo::SetResourceUpdateLock, &LocalTQPolicyInfo::IsResourceUpdateAllowed, true},
    {"localization update", &LocalTQPolicyInfo::SetLocalizationUpdateLock,
     &LocalTQPolicyInfo::IsLocalizationUpdateAllowed, true},
};

void expectDefaults(const LocalTQPolicyInfo& info)
{
    // The field name is streamed into each failure, so a wrong row is identified.
    for (const BoolField& field : kBoolFields)
        EXPECT_EQ(field.byDefault, (info.*field.get)()) << field.name;
    EXPECT_EQ("", info.GetTQVersion());
    EXPECT_EQ("false", info.RestrictPrefCachingStr());
    // The six flags follow the caching option order. Only the first, the "false" option, is set by
    // default.
    EXPECT_EQ(std::vector<bool>({true, false, false, false, false, false}), info.RestrictPrefCaching());
    EXPECT_EQ(RESTRICT_TUNNEL_PROTOCOL_NONE, info.RestrictTunnelProtocols());
    EXPECT_EQ(0u, info.ExcludeCertStores());
    EXPECT_FALSE(info.ExcludeFirefoxNSSCertStores());
    EXPECT_FALSE(info.ExcludePemFileCertStores());
    EXPECT_FALSE(info.ExcludeMacNativeCertStores());
    EXPECT_FALSE(info.ExcludeWinNativeCertStores());
    EXPECT_TRUE(info.GetAuthorizedServerList().empty());
}

}  // namespace

TEST(LocalTQPolicyInfo, StartsAndResetsToTheValuesOfAMachineWithoutPolicy)
{
    LocalTQPolicyInfo info;
    expectDefaults(info);

    for (const BoolField& field : kBoolFields) {
        (info.*field.set)(!field.byDefault);
        EXPECT_EQ(!field.byDefault, (info.*field.get)()) << field.name;
    }
    info.TQVersion("1.2");
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL);
    info.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC);
    // Every exclusion bit and the other changed values must be undone by Reset.
    info.ExcludeCertStores(0xFFFF);
    info.AddToAuthorizedServerList("a");
    info.Reset();
    expectDefaults(info);
}

TEST(LocalTQPolicyInfo, RestrictedServerStoreImpliesStrictTrust)
{
    LocalTQPolicyInfo info;
    // Restricting the server store also switches strict trust on, and lifting it switches strict
    // trust off again.
    info.SetRestrictServerCertStore(true);
    EXPECT_TRUE(info.StrictCertTrustMode());
    info.SetRestrictServerCertStore(false);
    EXPECT_FALSE(info.StrictCertTrustMode());
}

TEST(LocalTQPolicyInfo, CachingOptionsAddUpUntilFalseClearsThem)
{
    LocalTQPolicyInfo info;
    // Options are added, not replaced. Credentials and Thumbprints both get set while the first
    // flag stays on.
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_CREDENTIALS);
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_THUMBPRINTS);
    EXPECT_EQ(std::vector<bool>({true, true, true, false, false, false}), info.RestrictPrefCaching());
    // The string lists the names of the set flags in table order, joined by commas.
    EXPECT_EQ("false,Credentials,Thumbprints", info.RestrictPrefCachingStr());

    // The FALSE option clears every option added before it.
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_FALSE);
    EXPECT_EQ("false", info.RestrictPrefCachingStr());

    // Values outside the table change nothing.
    info.RestrictPrefCaching(static_cast<RestrictPrefCachingOption>(6));
    info.RestrictPrefCaching(static_cast<RestrictPrefCachingOption>(-1));
    EXPECT_EQ("false", info.RestrictPrefCachingStr());

    // The remaining three options also add up, giving all but Credentials and Thumbprints set.
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS);
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION);
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL);
    EXPECT_EQ("false,CredentialsAndThumbprints,AutomaticServerSelection,All", info.RestrictPrefCachingStr());
    EXPECT_EQ(6u, LocalTQPolicyInfo::RestrictPrefCachingNames().size());
}

TEST(LocalTQPolicyInfo, StoreExclusionsAccumulateByGroup)
{
    LocalTQPolicyInfo info;
    // Exclusions are OR-ed together: 0x8 | 0xC3 gives 0xCB.
    info.ExcludeCertStores(0x8);
    info.ExcludeCertStores(0xC3);
    EXPECT_EQ(0xCBu, info.ExcludeCertStores());
    EXPECT_TRUE(info.ExcludeFirefoxNSSCertStores());
    EXPECT_TRUE(info.ExcludeWinNativeCertStores());
    EXPECT_FALSE(info.ExcludeMacNativeCertStores());
    EXPECT_FALSE(info.ExcludePemFileCertStores());

    // The non-standard keychain store belongs to no group.
    LocalTQPolicyInfo other;
    // 0x200 by itself does not count as a Mac native exclusion, while 0x400 counts as a PEM file
    // exclusion.
    other.ExcludeCertStores(0x200);
    EXPECT_FALSE(other.ExcludeMacNativeCertStores());
    other.ExcludeCertStores(0x400);
    EXPECT_TRUE(other.ExcludePemFileCertStores());
}

TEST(LocalTQPolicyInfo, CopiesReplaceTheServerList)
{
    LocalTQPolicyInfo source;
    source.AddToAuthorizedServerList("b");
    source.AddToAuthorizedServerList("c");
    source.TQVersion("5.0");
    source.RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL);
    source.ExcludeCertStores(0x8);
    source.SetScriptUpdateLock(false);

    LocalTQPolicyInfo target;
    target.AddToAuthorizedServerList("a");
    // Assigning through a reference must replace the target's list, so the earlier "a" entry is
    // gone rather than kept in front.
    LocalTQPolicyInfo& asBase = target;
    asBase = source;
    EXPECT_EQ(std::list<std::string>({"b", "c"}), target.GetAuthorizedServerList());
    EXPECT_EQ("5.0", target.GetTQVersion());
    EXPECT_EQ("false,All", target.RestrictPrefCachingStr());
    EXPECT_EQ(0x8u, target.ExcludeCertStores());
    // The lock set on the source comes across, so script updates are not allowed in the target.
    EXPECT_FALSE(target.IsScriptUpdateAllowed());

    // Copy construction carries the server list and the lock the same way.
    LocalTQPolicyInfo copy(source);
    EXPECT_EQ(source.GetAuthorizedServerList(), copy.GetAuthorizedServerList());
    EXPECT_FALSE(copy.IsScriptUpdateAllowed());
}
