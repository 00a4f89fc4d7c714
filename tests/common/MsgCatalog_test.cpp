#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CStoragePath.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "ReturnCodes.h"
#include "TestCatalogs.h"
#include "UITranslator.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "vlm_intl.h"

using testcatalogs::WriteCatalog;

namespace {

bool g_policyBypass = false;
bool ReadPolicy(bool& bypass)
{
    bypass = g_policyBypass;
    return true;
}

std::string Translate(const char* msgid)
{
    std::string out = "unchanged";
    MsgCatalog::getMessage(msgid, out);
    return out;
}

// The install root is a temporary folder: product-domain catalogues under <root>/l10n, default-domain ones under
// <root>/default; the catalogue is set up again for the locale "fr".
class MsgCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VLM_BYPASS_LOCALIZATION");
        CStoragePath::SetTestPaths(m_root.path(), m_root.path());
        ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(m_paths));
        WriteCatalog(m_root.path() + "/l10n", "fr", "Tivarel",
                     {{"Connect", "Connexion"},
                      {"None", "Aucun"},
                      {"%s on %d", "%2$s sur %1$s"},
                      {"file", "fichier"},
                      {"Ampersand", "&#38;#66;"}});
        WriteCatalog(m_root.path() + "/default", "fr", "VelmoraDefault",
                     {{"Connect", "default"}, {"Disconnect", "Deconnexion"}, {"files", "fichiers"}});
        Reinit(false);
    }
    void TearDown() override
    {
        MsgCatalog::setLocalPolicyReader(nullptr);
        MsgCatalog::setLocalizationPath("");
        m_paths->releaseInstance();
        CStoragePath::SetTestPaths("", "");
    }
    void Reinit(bool policyBypass, MsgCatalog::LocalPolicyReader reader = &ReadPolicy)
    {
        g_policyBypass = policyBypass;
        MsgCatalog::setLocalPolicyReader(reader);
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog("fr");
        // The graphical client's resources do not exist here: point the
        // default domain at the test's folder.
        ASSERT_NE(nullptr, vlm_intl::bindtextdomain("VelmoraDefault", (m_root.path() + "/default").c_str()));
    }

    TempFolder m_root;
    CStoragePath* m_paths = nullptr;
};

}  // namespace

TEST_F(MsgCatalogTest, ProductDomainFirstThenDefaultDomain)
{
    EXPECT_EQ("Connexion", Translate("Connect"));
    EXPECT_EQ("Deconnexion", Translate("Disconnect"));
    EXPECT_EQ("Not translated", Translate("Not translated"));
    EXPECT_EQ("", Translate(""));
    LogRecorder log;
    EXPECT_EQ("", Translate(nullptr));
    EXPECT_TRUE(log.contains("Error getting the translated message. NULL pointer.", 'E'));

    EXPECT_EQ("Connexion", UITranslator::Translate(UITranslator::Connect));
    EXPECT_EQ("", UITranslator::Translate(""));
    EXPECT_EQ("Not Available", UITranslator::Translate(UITranslator::NotAvailable));
    EXPECT_EQ(UITranslator::None, UITranslator::SessionDisconnectNone);
    EXPECT_EQ("Aucun", UITranslator::Translate(UITranslator::SessionDisconnectNone));
    UITranslator translator;
    EXPECT_EQ("Aucun", translator.translate(UITranslator::None));

    // unmap releases the product catalogue; the next look-up loads it again.
    MsgCatalog::unmap();
    EXPECT_EQ("Connexion", Translate("Connect"));
}

TEST_F(MsgCatalogTest, PolicyAndMissingPolicyManager)
{
    LogRecorder log;
    Reinit(false, nullptr);  // no policy manager: the default domain is used
    EXPECT_TRUE(log.contains("Failed to get a XmlLocalTQPolMgr instance", 'E'));
    EXPECT_EQ("Deconnexion", Translate("Disconnect"));

    Reinit(true);
    EXPECT_TRUE(log.contains("Bypass Default Localization is set to true", 'I'));
    EXPECT_EQ("Connexion", Translate("Connect"));
    EXPECT_EQ("Disconnect", Translate("Disconnect"));  // default domain switched off

    Reinit(false);
    EXPECT_EQ("Deconnexion", Translate("Disconnect"));
}

TEST_F(MsgCatalogTest, EnvironmentValuesOtherThanTrueKeepTranslationOn)
{
    for (const char* value : {"TRUE", "1", " true", "true ", "yes", ""}) {
        setenv("VLM_BYPASS_LOCALIZATION", value, 1);
        Reinit(false);
        EXPECT_EQ("Connexion", Translate("Connect")) << "'" << value << "'";
    }
    unsetenv("VLM_BYPASS_LOCALIZATION");
}

TEST_F(MsgCatalogTest, CountedMessages)
{
    std::string out = "x";
    MsgCatalog::getMessage("file", "files", 1, out);
    EXPECT_EQ("fichier", out);
    MsgCatalog::getMessage("file", "files", 2, out);
    EXPECT_EQ("fichiers", out);  // plural form found in the default domain
    MsgCatalog::getMessage("file", "files", 0, out);
    EXPECT_EQ("fichiers", out);
    MsgCatalog::getMessage("cat", "cats", 3, out);
    EXPECT_EQ("cats", out);
    MsgCatalog::getMessage(nullptr, "files", 1, out);
    EXPECT_EQ("", out);
    MsgCatalog::getMessage("file", "", 1, out);
    EXPECT_EQ("", out);
}

TEST_F(MsgCatalogTest, MessagesWithArguments)
{
    struct Case {
        const char* text;
        std::vector<std::string> args;
        bool translate;
        std::string expected;
    };
    const std::string longArg(3000, 'a');
    const Case cases[] = {
        {"%s on %d", {"eth0", "5"}, false, "eth0 on 5"},
        {"%s on %d", {"eth0", "5"}, true, "5 sur eth0"},  // translation reorders
        {"100%% of %s", {"x", "y"}, false, "100x of y"},  // "%%" takes an argument
        {"%s and %s", {"one"}, false, "one and "},
        {"%s", {"one", "two", "three"}, false, "one"},
        {"%s %s %s %s %s %s %s %s %s %s", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, false,
         "1 2 3 4 5 6 7 8 9 10"},
        {"%10$s %1$s %11$s|%s", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, false, "10 1 |1"},
        {"%s%s%s%s%s%s%s%s%s%s%s!", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, false,
         "12345678910!"},
        {"[%3$s][%0$s][%99999999999999999999999$s]", {"a", "b"}, false, "[][][]"},
        {"%n%p%x", {"a", "b", "c"}, false, "abc"},  // never handed to printf
        {"%5d|%2$5s", {"ab", "c"}, false, "   ab|    c"},
        {"50%", {"a"}, false, "50%"},
        {"%s &#66;", {"A"}, false, "A B"},
        {"&#x41;%s", {"&#66;"}, false, "AB"},  // references in arguments are decoded too
        {"%s", {longArg}, false, longArg.substr(0, 2047)},
        {"%s", {}, false, "%s"},  // no arguments: not formatted
        {"Ampersand", {}, true, "B"},
        {"", {"a"}, true, ""},
    };
    for (const Case& c : cases) {
        MsgWithArg msg(c.text);
        for (const auto& a : c.args)
            msg.addArgument(a);
        std::string out = "stale";
        MsgCatalog::getMessage(msg, out, c.translate);
        EXPECT_EQ(c.expected, out) << c.text;
    }

    MsgWithArg msg;
    EXPECT_TRUE(msg.isMessageEmpty());
    msg.setMessage("Contacting %1$s.");
    msg.addArgument(std::string("gw.example"));
    EXPECT_FALSE(msg.isMessageEmpty());
    EXPECT_STREQ("Contacting %1$s.", msg.getMessage());
    std::string out;
    MsgCatalog::getMessage(msg, out, true);
    EXPECT_EQ("Contacting gw.example.", out);
    msg.setMessage(nullptr);
    EXPECT_TRUE(msg.isMessageEmpty());
}

TEST(MsgCatalogEntities, DecodesNumericReferences)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&#66;", "B"},
        {"x&#x41;y&#X41;", "xAyA"},
        {"&#66", "&#66"},                  // no ";"
        {"&#65;&#zz;", "&#65;&#zz;"},      // a malformed reference leaves the whole text
        {"&#;", "&#;"},                    // no number
        {"&#321;", "A"},                   // low 8 bits
        {"&#38;#66;", "B"},                // a decoded "&" starts a new reference
        {"a&#0;b", "a"},                   // a decoded zero byte ends the text
        {"&amp; &lt;", "&amp; &lt;"},      // named references are not decoded
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        MsgCatalog::translateHtmlEntities(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST(MsgCatalogFormat, FormatsConstantFormats)
{
    EXPECT_EQ("a-5", MsgCatalog::msgFormat("%s-%d", "a", 5));
    EXPECT_EQ("", MsgCatalog::msgFormat(nullptr));
    EXPECT_EQ(2047u, MsgCatalog::msgFormat("%s", std::string(5000, 'z').c_str()).size());
}

TEST(MsgCatalogLanguages, ChoosesSupportedLanguage)
{
    const struct {
        std::vector<std::string> supported;
        const char* langCode;
        unsigned long rc;
        const char* out;
    } cases[] = {
        {{"fr", "en", "fr-fr"}, "fr-ca", 0, "fr"},
        {{"fr", "en", "fr-ca"}, "fr-ca", 0, "fr-ca"},
        {{"de", "en"}, "fr-ca", 0, ""},
        {{"zh"}, "zh-hk", 0, "zh-tw"},
        {{"zh"}, "zh-HANT-tw", 0, "zh-tw"},
        {{"zh-cn", "en"}, "zh-sg", 0, "zh-cn"},
        {{"zh"}, "zh-hans-cn", 0, "zh-cn"},
        {{"fr"}, "fr", GLOBAL_ERROR_UNEXPECTED, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.rc, MsgCatalog::GetLangCodeFromSupportedLangs(c.supported, out, c.langCode)) << c.langCode;
        EXPECT_EQ(c.out, out) << c.langCode;
    }
    std::string out = "kept";
    EXPECT_EQ(0u, MsgCatalog::GetLangCodeFromSupportedLangs({}, out, "fr-ca"));
    EXPECT_EQ("kept", out);
    EXPECT_TRUE(sortLangCodeByLength("fr", "fr-ca"));
    EXPECT_FALSE(sortLangCodeByLength("fr", "en"));
}

TEST(MsgCatalogPaths, DomainFoldersNeedStoragePaths)
{
    std::string path = "stale";
    MsgCatalog::getLocalizationPath(path);
    EXPECT_EQ("", path);
    MsgCatalog::getEmbeddedLocalizationPath(path);
    EXPECT_EQ("", path);

    TempFolder root;
    CStoragePath::SetTestPaths(root.path(), root.path());
    CStoragePath* paths = nullptr;
    ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(paths));
    MsgCatalog::getLocalizationPath(path);
    EXPECT_EQ(root.path() + "/l10n", path);
    MsgCatalog::setLocalizationPath("/elsewhere/");
    MsgCatalog::getLocalizationPath(path);
    EXPECT_EQ("/elsewhere/l10n", path);
    MsgCatalog::setLocalizationPath("");
    MsgCatalog::getEmbeddedLocalizationPath(path);
    EXPECT_EQ(paths->GetUIResourcesPath() + "l10n", path);
    paths->releaseInstance();
    CStoragePath::SetTestPaths("", "");

    int data = 0;
    MsgCatalog::setLocalizationDataPtr(&data);
    MsgCatalog::setLocalizationDataLength(4);
    EXPECT_EQ(&data, MsgCatalog::getLocalizationDataPtr());
    EXPECT_EQ(4, MsgCatalog::getLocalizationDataLength());
    MsgCatalog::setLocalizationDataPtr(nullptr);
    MsgCatalog::setLocalizationDataLength(0);
}

TEST_F(MsgCatalogTest, ConcurrentLookupsWhileCatalogueIsReleased)
{
    std::vector<std::thread> threads;
    bool ok[4] = {true, true, true, true};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 300; ++i) {
                std::string out;
                MsgCatalog::getMessage("Connect", out);
                if (out != "Connexion")
                    ok[t] = false;
            }
        });
    }
    for (int i = 0; i < 300; ++i)
        MsgCatalog::unmap();
    for (auto& th : threads)
        th.join();
    for (bool b : ok)
        EXPECT_TRUE(b);
}

// Needs a process of its own: the switch is read once, at set-up.
TEST(MsgCatalogBypass, EnvironmentSwitchKeepsEverythingEnglish)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempFolder root;
            WriteCatalog(root.path() + "/l10n", "fr", "Tivarel", {{"Connect", "Connexion"}});
            CStoragePath::SetTestPaths(root.path(), root.path());
            CStoragePath* paths = nullptr;
            CStoragePath::CreateSingletonInstance(paths);
            MsgCatalog::setCurrentLocale("fr");
            setenv("VLM_BYPASS_LOCALIZATION", "true", 1);
            std::string out;
            MsgCatalog::getMessage("Connect", out);
            bool english = out == "Connect";
            // Nothing was bound: the product domain stays unknown.
            bool unbound = std::string(vlm_intl::textdomain(nullptr)) == "messages";
            paths->releaseInstance();
            std::exit(english && unbound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MsgCatalogTest, CharacterSetOfTheLoadedCatalogue)
{
    EXPECT_EQ("Connexion", Translate("Connect"));  // loads the UTF-8 catalogue
    MsgCatalog::initCatalog();
    EXPECT_TRUE(MsgCatalog::setCatalog("Tivarel", ""));  // "UTF-8" in any case is supported

    TempFolder latin;
    WriteCatalog(latin.path() + "/l10n", "fr", "Tivarel", {{"Connect", "Connecter"}}, false, "ISO-8859-1");
    MsgCatalog::setLocalizationPath(latin.path() + "/");
    MsgCatalog::initCatalog();
    EXPECT_TRUE(MsgCatalog::setCatalog("Tivarel", ""));
    EXPECT_EQ("Connecter", Translate("Connect"));
    MsgCatalog::initCatalog();
    LogRecorder log;
    EXPECT_FALSE(MsgCatalog::setCatalog("Tivarel", ""));
    EXPECT_TRUE(log.contains("The specified character set <ISO-8859-1> is unsupported.", 'E'));
    EXPECT_EQ("Connecter", Translate("Connect"));  // the bindings stay in force
}
