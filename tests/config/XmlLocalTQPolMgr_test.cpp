/*
 * Exercises the local policy manager against policy files written into a temporary folder, which
 * the storage path singleton reports as both of its test paths. Most tests write a document with
 * writePolicy, load it with LoadLocalTivarelPolicy and inspect the LocalTQPolicyInfo copy that
 * GetLocalPolicyInfo returns. The FIPS mode is fixed by the first load that finds a file, so the
 * order of loads inside a test matters. Generation tests pass argv-style abbreviation=value
 * arguments to GenerateLocalPolicy and check the result by reading the written file back through
 * the same loader. A separate test drives the singleton's acquisition count without the fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "CInstanceSmartPtr.h"
#include "CStoragePath.h"
#include "ReleaseVersion.h"
#include "ReturnCodes.h"
#include "XmlLocalTQPolMgr.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

// A manager (not the singleton) over a temporary install root.
class XmlLocalTQPolMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both test paths point at the temporary root before the storage path singleton is
        // created, so the folder the manager asks for is that root; the first test expects it with
        // a trailing slash added.
        CStoragePath::SetTestPaths(m_root.path(), m_root.path());
        CStoragePath* storagePath = nullptr;
        // A nonzero code stops SetUp here, so no test body runs without a storage path instance.
        ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(storagePath));
        m_storagePath.reset(storagePath);
        // A fresh manager for each test, so the FIPS latch and the loaded settings never carry
        // over from an earlier test.
        m_manager.reset(new XmlLocalTQPolMgr());
    }
    void TearDown() override
    {
        // The manager goes before the storage path it uses; clearing the test paths afterwards
        // keeps later suites from inheriting this root.
        m_manager.reset();
        m_storagePath.reset();
        CStoragePath::SetTestPaths("", "");
    }

    // The single file name the manager reads and generates under the root; writePolicy, the FIPS
    // test and the generation tests all go through this path.
    std::string policyPath() const { return m_root / "TivarelLocalPolicy.xml"; }
    // Wraps body in an XML declaration and the root element carrying the tqversion attribute; the
    // version test passes its own values, including ones newer and older than the release.
    void writePolicy(const std::string& body, const std::string& version = "5.0.0.1")
    {
        TempFolder::write(policyPath(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TivarelLocalPolicy tqversion=\"" +
                                            version + "\">\n" + body + "\n</TivarelLocalPolicy>\n");
    }
    // A nonzero load code is reported but the test goes on, so a failing load still returns
    // whatever settings the manager holds at that point.
    LocalTQPolicyInfo load(const std::string& body)
    {
        writePolicy(body);
        EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
        return m_manager->GetLocalPolicyInfo();
    }
    // The vector's buffer is passed as argv with its size as the count, so a nullptr placed inside
    // the list reaches the manager as a null argument; GeneratedSettingsReadBack relies on this.
    bool generate(std::vector<const char*> arguments, bool overwrite = true)
    {
        return m_manager->GenerateLocalPolicy(const_cast<char**>(arguments.data()), static_cast<int>(arguments.size()),
                                              overwrite);
    }

    // Declared first, so recording starts before the manager is built and catches every line
    // logged from SetUp onwards.
    LogRecorder m_log;
    TempFolder m_root;
    CInstanceSmartPtr<CStoragePath> m_storagePath;
    CInstanceSmartPtr<XmlLocalTQPolMgr> m_manager;
};

// Pointer to a const bool getter of LocalTQPolicyInfo, letting one table drive the same checks
// over many settings.
typedef bool (LocalTQPolicyInfo::*Getter)() const;

}  // namespace

// A missing file is not an error: the load returns 0 and each setting keeps its own default, which
// differs by setting (updates allowed, the other booleans off, caching string "false").
TEST_F(XmlLocalTQPolMgrTest, WithoutAFileEverySettingKeepsItsDefault)
{
    EXPECT_FALSE(m_manager->LocalPolicyFileExists());
    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    const LocalTQPolicyInfo info = m_manager->GetLocalPolicyInfo();
    EXPECT_FALSE(info.UseFIPSMode());
    EXPECT_FALSE(info.BypassDownloader());
    EXPECT_TRUE(info.IsSoftwareUpdateAllowed());
    EXPECT_EQ("false", info.RestrictPrefCachingStr());
    EXPECT_TRUE(info.GetAuthorizedServerList().empty());
    EXPECT_FALSE(m_manager->IsFipsModeModifiedOnDisk());

    std::string folder;
    // name starts with a sentinel to show the call overwrites it; the location is reported even
    // though no file exists there yet.
    std::string name = "unchanged";
    EXPECT_EQ(0u, m_manager->GetLocalPolicyLocation(folder, name));
    EXPECT_EQ(m_root.path() + "/", folder);
    EXPECT_EQ("TivarelLocalPolicy.xml", name);
}

// Each plain boolean reads true only for the lowercase word; blanks around it still count as true,
// while other casing, an empty element or any other word reads false.
TEST_F(XmlLocalTQPolMgrTest, PlainBooleansAreTrueOnlyForTheExactWord)
{
    const struct {
        const char* element;
        Getter get;
    } cases[] = {
        {"BypassDownloader", &LocalTQPolicyInfo::BypassDownloader},
        {"BypassDefaultLocalization", &LocalTQPolicyInfo::BypassDefaultLocalization},
        {"RestrictScriptWebDeploy", &LocalTQPolicyInfo::RestrictScriptWebDeploy},
        {"RestrictHelpWebDeploy", &LocalTQPolicyInfo::RestrictHelpWebDeploy},
        {"RestrictResourceWebDeploy", &LocalTQPolicyInfo::RestrictResourceWebDeploy},
        {"RestrictLocalizationWebDeploy", &LocalTQPolicyInfo::RestrictLocalizationWebDeploy},
        {"RestrictWebLaunch", &LocalTQPolicyInfo::RestrictWebLaunchMode},
        {"StrictCertificateTrust", &LocalTQPolicyInfo::StrictCertTrustMode},
        {"EnableCRLCheck", &LocalTQPolicyInfo::IsCRLCheckEnabled},
        {"OCSPRevocation", &LocalTQPolicyInfo::IsOCSPRevocationEnabled},
        {"RestrictServerCertStore", &LocalTQPolicyInfo::IsRestrictServerCertStore},
    };
    for (const auto& c : cases) {
        const std::string element = c.element;
        // The getter is applied to the returned copy, so each line checks a separate load of a
        // freshly written file.
        EXPECT_TRUE((load("<" + element + "> true </" + element + ">").*c.get)()) << element;
        EXPECT_FALSE((load("<" + element + ">True</" + element + ">").*c.get)()) << element;
        EXPECT_FALSE((load("<" + element + "></" + element + ">").*c.get)()) << element;
        // The last occurrence decides.
        EXPECT_FALSE((load("<" + element + ">true</" + element + "><" + element + ">1</" + element + ">").*c.get)())
            << element;
    }
}

// Update permissions default to allowed and change only when their element sits inside
// UpdatePolicy; the same element at the top level is ignored with a structure warning, so the
// default true remains.
TEST_F(XmlLocalTQPolMgrTest, UpdatePermissionsCountOnlyInsideUpdatePolicy)
{
    const struct {
        const char* element;
        Getter get;
    } cases[] = {
        {"AllowSoftwareUpdatesFromAnyServer", &LocalTQPolicyInfo::IsSoftwareUpdateAllowed},
        {"AllowComplianceModuleUpdatesFromAnyServer", &LocalTQPolicyInfo::IsComplianceModuleSoftwareUpdateAllowed},
        {"AllowVPNProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::IsVPNProfileUpdateAllowed},
        {"AllowManagementVPNProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::IsMgmtVPNProfileUpdateAllowed},
        {"AllowKESProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::IsKESProfileUpdateAllowed},
        {"AllowServiceProfileUpdatesFromAnyServer", &LocalTQPolicyInfo::IsServiceProfileUpdateAllowed},
        {"AllowScriptUpdatesFromAnyServer", &LocalTQPolicyInfo::IsScriptUpdateAllowed},
        {"AllowHelpUpdatesFromAnyServer", &LocalTQPolicyInfo::IsHelpUpdateAllowed},
        {"AllowResourceUpdatesFromAnyServer", &LocalTQPolicyInfo::IsResourceUpdateAllowed},
        {"AllowLocalizationUpdatesFromAnyServer", &LocalTQPolicyInfo::IsLocalizationUpdateAllowed},
    };
    for (const auto& c : cases) {
        const std::string element = std::string("<") + c.element + ">false</" + c.element + ">";
        EXPECT_FALSE((load("<UpdatePolicy>" + element + "</UpdatePolicy>").*c.get)()) << c.element;

        // Cleared so that the warning checked next can only come from this load.
        m_log.clear();
        EXPECT_TRUE((load(element).*c.get)()) << c.element;
        EXPECT_TRUE(m_log.contains("Local Policy XML structure is incorrect.", 'W')) << c.element;
        // After UpdatePolicy has closed, the element is outside it again.
        EXPECT_TRUE((load("<UpdatePolicy></UpdatePolicy>" + element).*c.get)()) << c.element;
    }
}

// Only the lowercase words tls and ipsec set a restriction and "false" resets it to none; any
// other word, including other casings, leaves whatever the earlier element set, which is none when
// nothing came before.
TEST_F(XmlLocalTQPolMgrTest, TunnelProtocolWordsAreMatchedExactly)
{
    const struct {
        const char* body;
        RestrictTunnelProtocolOption expected;
    } cases[] = {
        {"<RestrictTunnelProtocols>tls</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_TLS},
        {"<RestrictTunnelProtocols>ipsec</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_IPSEC},
        {"<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_NONE},
        {"<RestrictTunnelProtocols>ipsec</RestrictTunnelProtocols><RestrictTunnelProtocols>false</RestrictTunnelProtocols>",
         RESTRICT_TUNNEL_PROTOCOL_NONE},
        // An unknown word leaves the earlier value.
        {"<RestrictTunnelProtocols>tls</RestrictTunnelProtocols><RestrictTunnelProtocols>IPSec</RestrictTunnelProtocols>",
         RESTRICT_TUNNEL_PROTOCOL_TLS},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, load(c.body).RestrictTunnelProtocols()) << c.body;
}

// Each exclusion element that reads true ORs its fixed group of bits into the mask; a later false
// for the same store takes nothing away, as the third case shows, and a word other than true adds
// nothing.
TEST_F(XmlLocalTQPolMgrTest, StoreExclusionsAddTheirGroups)
{
    const struct {
        const char* body;
        unsigned int expected;
    } cases[] = {
        {"<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore><ExcludePemFileCertStore>true</ExcludePemFileCertStore>",
         0x2D04},
        {"<ExcludeFirefoxNSSCertStore>true</ExcludeFirefoxNSSCertStore>", 0x8},
        {"<ExcludeWinNativeCertStore>true</ExcludeWinNativeCertStore><ExcludeWinNativeCertStore>false</ExcludeWinNativeCertStore>",
         0xC3},
        {"<ExcludeFirefoxNSSCertStore>yes</ExcludeFirefoxNSSCertStore>", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, load(c.body).ExcludeCertStores()) << c.body;
}

// The text is split on commas and each word must match an option name exactly, case included;
// matched words follow a leading "false" in order, but a single word that is no restriction, such
// as "false", a word with a leading blank, other casing or the empty word after a trailing comma,
// reduces the whole result to "false".
TEST_F(XmlLocalTQPolMgrTest, CachingListStopsAtTheFirstWordThatIsNoRestriction)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Credentials,Thumbprints", "false,Credentials,Thumbprints"},
        {"Credentials,false,All", "false"},
        {"Credentials, All", "false"},  // " All" names no option
        {"All", "false,All"},
        {"credentials", "false"},
        {"AutomaticServerSelection,", "false"},
    };
    for (const auto& c : cases) {
        const std::string body = std::string("<RestrictPreferenceCaching>") + c.text + "</RestrictPreferenceCaching>";
        EXPECT_EQ(c.expected, load(body).RestrictPrefCachingStr()) << c.text;
    }
}

// ServerName counts only in an AuthorizedServerList nested in UpdatePolicy; names at the root, in
// a top-level list, loose in UpdatePolicy or after the list are dropped, while the kept ones stay
// in document order with duplicates.
TEST_F(XmlLocalTQPolMgrTest, ServersAreListedOnlyInsideTheirSection)
{
    const LocalTQPolicyInfo info = load(
        "<ServerName>root</ServerName>"
        "<AuthorizedServerList><ServerName>outside</ServerName></AuthorizedServerList>"
        "<UpdatePolicy><ServerName>loose</ServerName>"
        "<AuthorizedServerList><ServerName>b.example</ServerName><ServerName>a.example</ServerName>"
        "<ServerName>b.example</ServerName><ServerName>x&amp;y</ServerName></AuthorizedServerList>"
        "<ServerName>after</ServerName></UpdatePolicy>");
    // A text the reader hands over in pieces stays one server.
    EXPECT_EQ(std::list<std::string>({"b.example", "a.example", "b.example", "x&y"}), info.GetAuthorizedServerList());

    // A reload starts from an empty list.
    EXPECT_EQ(std::list<std::string>({"c"}),
              load("<UpdatePolicy><AuthorizedServerList><ServerName>c</ServerName></AuthorizedServerList></UpdatePolicy>")
                  .GetAuthorizedServerList());
}

// A tqversion newer than the release version is logged as a warning, yet the file still applies;
// the info keeps the attribute text exactly as written in every case.
TEST_F(XmlLocalTQPolMgrTest, NewerFileVersionIsWarnedAboutButUsed)
{
    const struct {
        const char* version;
        bool warned;
    } cases[] = {
        {"99.0", true},
        {VLM_RELEASE_VERSION, false},
        {"1,0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        m_log.clear();
        writePolicy("<BypassDownloader>true</BypassDownloader>", c.version);
        EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
        const LocalTQPolicyInfo info = m_manager->GetLocalPolicyInfo();
        EXPECT_EQ(c.version, info.GetTQVersion());
        EXPECT_TRUE(info.BypassDownloader());
        EXPECT_EQ(c.warned, m_log.contains("The parsed Local Security Policy File version is newer than the current "
                                           "Quarn Velmora. Unexpected behaviors can result.",
                                           'W'))
            << c.version;
    }
}

// The first load that finds a file fixes the FIPS mode; later loads still apply every other
// setting but only report, through IsFipsModeModifiedOnDisk, whether the file now disagrees with
// the fixed mode.
TEST_F(XmlLocalTQPolMgrTest, FipsModeIsFixedByTheFirstLoadThatFindsTheFile)
{
    // No file: FIPS off, the latch stays open.
    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    EXPECT_FALSE(m_manager->GetLocalPolicyInfo().UseFIPSMode());

    LocalTQPolicyInfo info = load("<FipsMode>true</FipsMode>");
    EXPECT_TRUE(m_log.contains("FIPS mode is enabled.", 'I'));
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_FALSE(m_manager->IsFipsModeModifiedOnDisk());

    // The file now says false: the mode stays on, the disagreement is flagged, and
    // StrictCertificateTrust from the same file still applies.
    info = load("<FipsMode>false</FipsMode><StrictCertificateTrust>true</StrictCertificateTrust>");
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_TRUE(info.StrictCertTrustMode());
    EXPECT_TRUE(m_manager->IsFipsModeModifiedOnDisk());

    // Back to true: no disagreement, and StrictCertificateTrust reads false again because each
    // load starts from the defaults.
    info = load("<FipsMode>true</FipsMode>");
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_FALSE(info.StrictCertTrustMode());
    EXPECT_FALSE(m_manager->IsFipsModeModifiedOnDisk());

    // "True" with a capital is not the word true, so the file reads as false and disagrees with
    // the fixed mode.
    load("<FipsMode>True</FipsMode>");
    EXPECT_TRUE(m_manager->IsFipsModeModifiedOnDisk());
    // With the file removed, the loaded info reports FIPS off while the modified flag still reads
    // true.
    std::remove(policyPath().c_str());
    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    EXPECT_FALSE(m_manager->GetLocalPolicyInfo().UseFIPSMode());
    EXPECT_TRUE(m_manager->IsFipsModeModifiedOnDisk());
}

// A parse error mid-document returns GLOBAL_ERROR_UNEXPECTED, yet settings delivered before the
// fault stay in the info; FIPS mode is not taken from the failed load, even though its element
// came first.
TEST_F(XmlLocalTQPolMgrTest, MalformedFileFailsAndKeepsWhatWasReadBeforeTheFault)
{
    TempFolder::write(policyPath(),
                      "<TivarelLocalPolicy><FipsMode>true</FipsMode><BypassDownloader>true</BypassDownloader><Broken>");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, m_manager->LoadLocalTivarelPolicy());
    EXPECT_TRUE(m_log.contains("XmlParser::parseFile", 'E'));
    LocalTQPolicyInfo info = m_manager->GetLocalPolicyInfo();
    EXPECT_TRUE(info.BypassDownloader());
    EXPECT_FALSE(info.UseFIPSMode());

    // The failed load fixed nothing: the next good load decides FIPS mode.
    info = load("<FipsMode>false</FipsMode>");
    EXPECT_FALSE(info.UseFIPSMode());
    EXPECT_FALSE(info.BypassDownloader());
    EXPECT_FALSE(m_manager->IsFipsModeModifiedOnDisk());

    // After a reset, an empty file fails to load, unlike a missing one.
    m_manager->ResetLocalPolicyInfo();
    TempFolder::write(policyPath(), "");
    EXPECT_NE(0u, m_manager->LoadLocalTivarelPolicy());
}

// With the storage path singleton released, the manager has no folder and must not fall back to
// the working directory: a policy file placed there is neither read nor overwritten, and the
// location call fails, clearing folder and leaving name as it was.
TEST_F(XmlLocalTQPolMgrTest, WithoutTheStoragePathNothingIsReadOrWrittenInTheCurrentFolder)
{
    m_storagePath.reset();
    TempFolder cwd;
    TempFolder::write(cwd / "TivarelLocalPolicy.xml",
                      "<TivarelLocalPolicy><BypassDownloader>true</BypassDownloader></TivarelLocalPolicy>");
    // The working directory is restored before the final check so later tests run from where they
    // started.
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    ASSERT_EQ(0, chdir(cwd.path().c_str()));

    EXPECT_FALSE(m_manager->LocalPolicyFileExists());
    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    EXPECT_FALSE(m_manager->GetLocalPolicyInfo().BypassDownloader());
    EXPECT_FALSE(m_manager->writeLocalPolicy({{"FipsMode", "true"}}, {}));
    // Read while still inside the folder, so the comparison at the end proves the failed write
    // left the file byte for byte as it was.
    const std::string afterWrite = TempFolder::read(cwd / "TivarelLocalPolicy.xml");

    std::string folder = "x";
    std::string name = "kept";
    EXPECT_EQ(CSTORAGEPATH_ERROR_NO_INSTANCE, m_manager->GetLocalPolicyLocation(folder, name));
    EXPECT_EQ("", folder);
    EXPECT_EQ("kept", name);
    EXPECT_TRUE(m_log.contains("CInstanceSmartPtr<StoragePath>", 'E'));
    EXPECT_TRUE(m_log.contains("XmlLocalTQPolMgr::getLocalSecurityPolicyDir", 'E'));

    ASSERT_EQ(0, chdir(previous));
    EXPECT_EQ("<TivarelLocalPolicy><BypassDownloader>true</BypassDownloader></TivarelLocalPolicy>", afterWrite);
}

// With no arguments the file holds only the root element with its namespace, schema location and
// release version attributes, and no UpdatePolicy section; it loads back with that version.
TEST_F(XmlLocalTQPolMgrTest, GenerationWithoutArgumentsWritesTheBareRoot)
{
    // A one-element array ending in null, with a count of 0, mirrors an empty argv.
    char* none[] = {nullptr};
    EXPECT_TRUE(m_manager->GenerateLocalPolicy(none, 0, true));
    const std::string text = TempFolder::read(policyPath());
    EXPECT_NE(std::string::npos,
              text.find("<TivarelLocalPolicy xmlns=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                        "xsi:schemaLocation=\"http://schemas.xmlsoap.org/soap/encoding/ TivarelLocalPolicy.xsd\" "
                        "tqversion=\"" VLM_RELEASE_VERSION "\">"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("UpdatePolicy"));

    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    EXPECT_EQ(VLM_RELEASE_VERSION, m_manager->GetLocalPolicyInfo().GetTQVersion());
}

TEST_F(XmlLocalTQPolMgrTest, GeneratedSettingsReadBack)
{
    // Values are matched without case and written in lowercase; a disallowed value, a repeated
    // abbreviation (the first wins), a null entry, text without "=" and an unknown abbreviation
    // are skipped, and an empty value such as "rsc=" is left out of the file. upal is split on ";"
    // and "," with empty names dropped, giving a, b, c.
    EXPECT_TRUE(generate({"fm=TRUE", "upal=a;b,,c", "sct=yes", "ecc=TRUE", "bd=true", "bd=false", nullptr, "noequals",
                          "zz=true", "rsc=", "rpc=Credentials,Thumbprints", "rtp=TLS", "emn=true", "upscr=FALSE",
                          "uploc=false", "ewn=True"}));
    EXPECT_TRUE(m_log.contains("yes is not an allowed value for policy StrictCertificateTrust", 'W'));
    EXPECT_TRUE(m_log.contains("ignoring duplicate policy arg BypassDownloader. The first value will be used", 'W'));
    EXPECT_TRUE(m_log.contains("ignoring invalid argument noequals. Arguments in the form policy_abbreviation=value expected", 'W'));
    EXPECT_TRUE(m_log.contains("ignoring undefined abbreviation zz", 'W'));

    const std::string text = TempFolder::read(policyPath());
    EXPECT_NE(std::string::npos, text.find("<EnableCRLCheck>true</EnableCRLCheck>")) << text;
    EXPECT_NE(std::string::npos, text.find("<FipsMode>true</FipsMode>")) << text;
    EXPECT_EQ(std::string::npos, text.find("StrictCertificateTrust")) << text;
    EXPECT_EQ(std::string::npos, text.find("RestrictServerCertStore")) << text;
    // The server list is written inside UpdatePolicy, which is the only place the loader accepts
    // it.
    EXPECT_LT(text.find("<UpdatePolicy>"), text.find("<AuthorizedServerList>"));

    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    const LocalTQPolicyInfo info = m_manager->GetLocalPolicyInfo();
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_FALSE(info.StrictCertTrustMode());
    EXPECT_TRUE(info.IsCRLCheckEnabled());
    EXPECT_TRUE(info.BypassDownloader());
    EXPECT_EQ("false,Credentials,Thumbprints", info.RestrictPrefCachingStr());
    // A generated protocol restriction is in force when read back.
    EXPECT_EQ(RESTRICT_TUNNEL_PROTOCOL_TLS, info.RestrictTunnelProtocols());
    // Two exclusion arguments were generated, so the mask read back is the OR of their two groups.
    EXPECT_EQ(0x2104u | 0xC3u, info.ExcludeCertStores());
    EXPECT_FALSE(info.IsScriptUpdateAllowed());
    EXPECT_FALSE(info.IsLocalizationUpdateAllowed());
    // No help argument was given, so that permission keeps its allowed default.
    EXPECT_TRUE(info.IsHelpUpdateAllowed());
    EXPECT_EQ(std::list<std::string>({"a", "b", "c"}), info.GetAuthorizedServerList());
}

// Without overwrite an existing file stays untouched and the call still succeeds with a warning; a
// null argument array or a negative count fails with an error and writes nothing.
TEST_F(XmlLocalTQPolMgrTest, GenerationRespectsAnExistingFileAndRefusesBadArguments)
{
    writePolicy("<BypassDownloader>true</BypassDownloader>");
    const std::string before = TempFolder::read(policyPath());
    EXPECT_TRUE(generate({"fm=true"}, false));
    EXPECT_TRUE(m_log.contains("Local Security Policy file already exists and therefore will not be generated", 'W'));
    EXPECT_EQ(before, TempFolder::read(policyPath()));

    EXPECT_FALSE(m_manager->GenerateLocalPolicy(nullptr, 1, true));
    const char* one[] = {"fm=true"};
    EXPECT_FALSE(m_manager->GenerateLocalPolicy(const_cast<char**>(one), -1, true));
    EXPECT_TRUE(m_log.contains("Invalid Arguments", 'E'));
    EXPECT_EQ(before, TempFolder::read(policyPath()));

    // Server names holding &, < and ]]> come back unchanged, so the writer escapes them;
    // overwriting also drops the earlier BypassDownloader.
    EXPECT_TRUE(generate({"upal=a&b;<c>]]>d"}, true));
    EXPECT_EQ(0u, m_manager->LoadLocalTivarelPolicy());
    EXPECT_EQ(std::list<std::string>({"a&b", "<c>]]>d"}), m_manager->GetLocalPolicyInfo().GetAuthorizedServerList());
    EXPECT_FALSE(m_manager->GetLocalPolicyInfo().BypassDownloader());
}

TEST_F(XmlLocalTQPolMgrTest, ValuesAreMatchedWithoutCaseAndRespelled)
{
    // Each table entry maps an abbreviation to its element name, its allowed values and whether it
    // belongs inside UpdatePolicy.
    const auto table = m_manager->GetPolicyTransTable();
    // Adding or removing a setting changes this count.
    EXPECT_EQ(29u, table.size());
    const LocalPolicySetting& ecc = table.at("ecc");
    EXPECT_EQ("EnableCRLCheck", ecc.elementName);
    // valueIsAllowed compares without case and, on a match, rewrites the value to the allowed
    // spelling; a rejected value is left as it was.
    std::string value = "FaLsE";
    EXPECT_TRUE(m_manager->valueIsAllowed(ecc, value));
    EXPECT_EQ("false", value);
    value = "no";
    EXPECT_FALSE(m_manager->valueIsAllowed(ecc, value));
    EXPECT_EQ("no", value);
    value = "Anything";
    // A setting with no fixed list of values, such as rpc, accepts any text unchanged.
    EXPECT_TRUE(m_manager->valueIsAllowed(table.at("rpc"), value));
    EXPECT_EQ("Anything", value);
    EXPECT_TRUE(table.at("upal").insideUpdatePolicy);
    EXPECT_FALSE(table.at("fm").insideUpdatePolicy);
}

// Creating the singleton counts one acquisition, each acquireInstance adds one and each release
// drops one; a second create fails, nulls its out-parameter and counts nothing. At zero the
// singleton is gone and acquireInstance returns null.
TEST(XmlLocalTQPolMgrSingleton, CountsAcquisitions)
{
    XmlLocalTQPolMgr* manager = nullptr;
    ASSERT_EQ(0u, XmlLocalTQPolMgr::createSingletonInstance(manager));
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(1u, XmlLocalTQPolMgr::GetAcquisitionCount());
    {
        // The smart pointer releases its acquisition at the end of the block, bringing the count
        // back to 1.
        CInstanceSmartPtr<XmlLocalTQPolMgr> second(XmlLocalTQPolMgr::acquireInstance());
        EXPECT_EQ(manager, second.get());
        EXPECT_EQ(2u, XmlLocalTQPolMgr::GetAcquisitionCount());
        XmlLocalTQPolMgr* again = manager;
        EXPECT_EQ(XMLLOCALTQPOLMGR_ERROR_ALREADY_INITIALIZED, XmlLocalTQPolMgr::createSingletonInstance(again));
        EXPECT_EQ(nullptr, again);
        EXPECT_EQ(2u, XmlLocalTQPolMgr::GetAcquisitionCount());
    }
    EXPECT_EQ(1u, XmlLocalTQPolMgr::GetAcquisitionCount());

    // A manager that is not the singleton goes at once and counts nothing.
    (new XmlLocalTQPolMgr())->releaseInstance();
    EXPECT_EQ(1u, XmlLocalTQPolMgr::GetAcquisitionCount());

    manager->releaseInstance();
    EXPECT_EQ(0u, XmlLocalTQPolMgr::GetAcquisitionCount());
    EXPECT_EQ(nullptr, XmlLocalTQPolMgr::acquireInstance());
    EXPECT_EQ(0u, XmlLocalTQPolMgr::GetAcquisitionCount());
}
