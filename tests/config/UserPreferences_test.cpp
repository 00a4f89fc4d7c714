/*
 * Tests for UserPreferences against real files under the fixture's temporary root and home
 * folders. Each test opens an object and sets automatic values (user names, host, thumbprints,
 * token type, selection cache) and controllable ones through setControllablePreference. It then
 * writes with storeAutomaticPreferences or storeControllablePreferences, and reopens the file or
 * reads its raw text to check the result. The tests pin down which file each scope and the legacy
 * layout use, how restriction flags keep values out of the file, and how pending changes are kept
 * apart from saved ones. They also cover broken, oversized and unwritable files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <dirent.h>

#include <map>

#include "Preference.h"
#include "ReturnCodes.h"
#include "UserPreferencesFixture.h"
#include "xml_guard.h"

namespace {

class UserPreferencesTest : public PreferenceFilesTest {
protected:
    // Lists every name in a folder except . and ..; a missing folder gives an empty list.
    static std::vector<std::string> folderEntries(const std::string& folder)
    {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr)
            return names;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        return names;
    }
    static bool has(const std::string& text, const std::string& fragment)
    {
        return text.find(fragment) != std::string::npos;
    }
    // Adds a controllable preference with no attributes; parent names the preference it is nested
    // under.
    static void addControllable(UserPreferences& file, const std::string& name, const std::string& value,
                                const std::string& parent = "")
    {
        std::map<std::string, std::string> attributes;
        file.setControllablePreference(name, value, attributes, parent);
    }
    // The object's lock is held while the controllable tree is read. "<absent>" marks a preference
    // that is not found, or is found as null.
    static std::string controllableValue(UserPreferences& file, PreferenceId id)
    {
        CManualLockGuard guard(file.getLock());
        Preference* preference = nullptr;
        if (!file.getControllablePreferences().getPreference(id, preference) || preference == nullptr)
            return "<absent>";
        return preference->getPreferenceValue();
    }
};

}  // namespace

TEST_F(UserPreferencesTest, MissingOrEmptyFileGivesInitialValues)
{
    // The no-file pass runs first, because the empty-file pass creates the file and it stays for
    // the rest of the loop.
    for (bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty file" : "no file");
        if (emptyFile) {
            // writePreferences makes the .vpn folder, then the file is cut to zero bytes.
            writePreferences(userFile(), "");
            TempFolder::write(userFile(), "");
        }
        auto file = open();
        EXPECT_FALSE(file->hasUpdates());
        EXPECT_EQ(SDITokenTypeNone, file->getSDITokenType());
        EXPECT_EQ("", file->getDefaultUser());
        EXPECT_EQ("", file->getAHSCacheXML());
        EXPECT_FALSE(file->hasMultiClientCertThumbprints());
        // Nothing pending: a write leaves the disk alone.
        EXPECT_TRUE(file->storeControllablePreferences());
        file->storeAutomaticPreferences();
        // With nothing pending, neither write creates a file, so the file exists afterwards only
        // in the empty-file pass, where it was already there.
        EXPECT_EQ(emptyFile, TempFolder::exists(userFile()));
    }
}

TEST_F(UserPreferencesTest, RoundTripThroughTheUserFile)
{
    {
        auto file = open();
        file->setDefaultUser("alice");
        file->setDefaultSecondUser("alice2");
        file->setDefaultHostName("vpn.example.test");
        file->setDefaultHostAddress("192.0.2.1");
        file->setDefaultGroup("Staff & Guests");
        file->setProxyHost("proxy.example.test");
        file->setProxyPort("8080");
        file->setSDITokenType(SDITokenTypeHardware);
        file->setClientCertThumbprint("AA11");
        file->setServerCertThumbprint("BB22");
        file->setMultiClientCertThumbprints({"T1", "T2"});
        addControllable(*file, "LocalLanAccess", "true");
        addControllable(*file, "AutoReconnect", "true");
        // The third argument names AutoReconnect as the parent, so the behaviour is stored as its
        // child.
        addControllable(*file, "AutoReconnectBehavior", "DisconnectOnSuspend", "AutoReconnect");
        EXPECT_TRUE(file->hasUpdates());
        file->storeAutomaticPreferences();
        EXPECT_TRUE(file->storeControllablePreferences());
        EXPECT_TRUE(file->hasUpdates()) << "writing never clears the flag";
    }
    struct stat info;
    ASSERT_EQ(0, stat(userFile().c_str(), &info));
    // The user file is written with mode 0600.
    EXPECT_EQ(0600u, info.st_mode & 07777);
    // The '&' in the group name makes the writer wrap the value in CDATA.
    EXPECT_TRUE(has(TempFolder::read(userFile()), "<![CDATA[Staff & Guests]]>"));

    auto file = open();
    // A freshly read object has no updates, because values read from disk count as saved.
    EXPECT_FALSE(file->hasUpdates());
    EXPECT_EQ("alice", file->getDefaultUser());
    EXPECT_EQ("alice2", file->getDefaultSecondUser());
    EXPECT_EQ("vpn.example.test", file->getDefaultHostName());
    EXPECT_EQ("192.0.2.1", file->getDefaultHostAddress());
    EXPECT_EQ("Staff & Guests", file->getDefaultGroup());
    EXPECT_EQ("proxy.example.test", file->getProxyHost());
    EXPECT_EQ("8080", file->getProxyPort());
    EXPECT_EQ(SDITokenTypeHardware, file->getSDITokenType());
    EXPECT_EQ("AA11", file->getClientCertThumbprint());
    EXPECT_EQ("BB22", file->getServerCertThumbprint());
    EXPECT_EQ((std::list<std::string>{"T1", "T2"}), file->getMultiClientCertThumbprints());
    EXPECT_EQ("true", controllableValue(*file, LocalLanAccess));
    EXPECT_EQ("DisconnectOnSuspend", controllableValue(*file, AutoReconnectBehavior));
    {
        CManualLockGuard guard(file->getLock());
        Preference* parent = nullptr;
        ASSERT_TRUE(file->getControllablePreferences().getPreference(AutoReconnect, parent));
        // The nesting survives the file: AutoReconnect has exactly one child,
        // AutoReconnectBehavior.
        ASSERT_EQ(1u, parent->getChildren().size());
        EXPECT_EQ(AutoReconnectBehavior, parent->getChildren().front()->getPreferenceId());
    }
}

TEST_F(UserPreferencesTest, RewriteReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    writePreferences(userFile(), "<DefaultUser>old</DefaultUser>");
    // The old file is set to 0644, so the 0600 checked after the rewrite comes from the rewrite
    // and not from the old file.
    chmod(userFile().c_str(), 0644);
    struct stat before;
    ASSERT_EQ(0, stat(userFile().c_str(), &before));

    auto file = open();
    file->setDefaultUser("new");
    file->storeAutomaticPreferences();

    struct stat after;
    ASSERT_EQ(0, stat(userFile().c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino) << "written beside and renamed over the old file";
    EXPECT_EQ(0600u, after.st_mode & 07777);
    // Only the preference file remains in the folder, with no temporary left by the rewrite.
    EXPECT_EQ(std::vector<std::string>{".tivarel"}, folderEntries(userFolder()));
    EXPECT_EQ("new", open()->getDefaultUser());
}

TEST_F(UserPreferencesTest, FailedWriteReportsFalseAndKeepsTheValues)
{
    // A folder where the file should be: the file can be neither read nor replaced.
    std::system(("mkdir -p '" + userFile() + "/x'").c_str());
    auto file = open();
    addControllable(*file, "LocalLanAccess", "true");
    file->setDefaultUser("bob");
    // The controllable store reports failure as false, and the values stay in memory.
    EXPECT_FALSE(file->storeControllablePreferences());
    EXPECT_TRUE(m_log.contains("Write of user preferences failed.", 'E'));
    EXPECT_EQ("bob", file->getDefaultUser());
    EXPECT_EQ("true", controllableValue(*file, LocalLanAccess));
    // The log is cleared so the next check proves the automatic write logs its own failure; its
    // result is not checked, so the log is what shows it.
    m_log.clear();
    file->storeAutomaticPreferences();
    EXPECT_TRUE(m_log.contains("Write of user preferences failed.", 'E'));
}

TEST_F(UserPreferencesTest, GlobalFileLivesInTheVpnDataFolder)
{
    {
        // Global scope reads and writes globalFile under the root, not a file in the home folder.
        auto file = open(PreferenceScopeGlobal);
        file->setProxyHost("proxy.example.test");
        file->setProxyPort("3128");
        file->storeAutomaticPreferences();
    }
    ASSERT_TRUE(TempFolder::exists(globalFile()));
    EXPECT_FALSE(TempFolder::exists(userFile()));
    auto file = open(PreferenceScopeGlobal);
    EXPECT_EQ("proxy.example.test", file->getProxyHost());
    EXPECT_EQ("3128", file->getProxyPort());
}

TEST_F(UserPreferencesTest, FileOfAnOlderReleaseInTheHomeFolderIsUsedInPlace)
{
    // Only the legacy file exists, directly in home.
    writePreferences(legacyUserFile(), "<DefaultUser>legacy</DefaultUser>");
    {
        auto file = open();
        EXPECT_EQ("legacy", file->getDefaultUser());
        file->setDefaultUser("changed");
        file->storeAutomaticPreferences();
    }
    // The change goes back into the legacy file, and no file is made in .vpn.
    EXPECT_FALSE(TempFolder::exists(userFile()));
    EXPECT_TRUE(has(TempFolder::read(legacyUserFile()), "<DefaultUser>changed</DefaultUser>"));

    // Once the hidden folder has its own file, that one wins.
    writePreferences(userFile(), "<DefaultUser>current</DefaultUser>");
    EXPECT_EQ("current", open()->getDefaultUser());
}

TEST_F(UserPreferencesTest, PolicyRestrictionsLeaveValuesOutOfTheFile)
{
    struct Case {
        RestrictPrefCachingOption option;
        bool userNames;
        bool thumbprints;
        bool hostAndGroup;
        bool cache;
        const char* message;
    };
    // Each row sets one restriction and says which groups stay in the file. userNames covers both
    // default users, thumbprints covers all three thumbprint elements, hostAndGroup covers the
    // group and token type, and cache covers the selection cache. message is the info line logged,
    // and is null when nothing is restricted; RESTRICT_PREF_CACHING_ALL drops all four groups.
    const Case cases[] = {
        {RESTRICT_PREF_CACHING_FALSE, true, true, true, true, nullptr},
        {RESTRICT_PREF_CACHING_CREDENTIALS, false, true, true, true,
         "Local policy setting restricts caching user names preference information."},
        {RESTRICT_PREF_CACHING_THUMBPRINTS, true, false, true, true,
         "Local policy setting restricts caching certificates thumbprint preference information."},
        {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, false, false, true, true,
         "Local policy setting restricts caching user names, certificates thumbprint preference information."},
        {RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, true, true, true, false,
         "Local policy setting restricts caching automatic headend selection information."},
        {RESTRICT_PREF_CACHING_ALL, false, false, false, false,
         "Local policy setting restricts caching preference information."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.option));
        // Each case starts with no user file, so only this case's write shows in it.
        unlink(userFile().c_str());
        m_log.clear();
        auto file = open(PreferenceScopeUser, restrictOnly(c.option));
        file->setDefaultUser("alice");
        file->setDefaultSecondUser("alice2");
        file->setClientCertThumbprint("AA11");
        file->setMultiClientCertThumbprints({"T1"});
        file->setServerCertThumbprint("BB22");
        file->setDefaultGroup("Staff");
        file->setAHSCacheXML("<SelectionEntry>x</SelectionEntry>");
        // A controllable value is written whatever the restriction, which proves the file was
        // written at all.
        addControllable(*file, "LocalLanAccess", "true");
        file->storeAutomaticPreferences();
        ASSERT_TRUE(file->storeControllablePreferences());

        const std::string text = TempFolder::read(userFile());
        EXPECT_EQ(c.userNames, has(text, "<DefaultUser>"));
        EXPECT_EQ(c.userNames, has(text, "<DefaultSecondUser>"));
        EXPECT_EQ(c.thumbprints, has(text, "<ClientCertificateThumbprint>"));
        EXPECT_EQ(c.thumbprints, has(text, "<MultipleClientCertificateThumbprints>"));
        EXPECT_EQ(c.thumbprints, has(text, "<ServerCertificateThumbprint>"));
        EXPECT_EQ(c.hostAndGroup, has(text, "<DefaultGroup>"));
        // SDITokenType is never set here, yet its element is written unless the group is
        // restricted.
        EXPECT_EQ(c.hostAndGroup, has(text, "<SDITokenType>"));
        EXPECT_EQ(c.cache, has(text, "<HeadendSelectionCache>"));
        EXPECT_TRUE(has(text, "<LocalLanAccess>true</LocalLanAccess>"));
        if (c.message != nullptr) {
            EXPECT_TRUE(m_log.contains(c.message, 'I'));
        }
        // The values stay held in memory all the same.
        EXPECT_EQ("alice", file->getDefaultUser());
    }
}

TEST_F(UserPreferencesTest, RestrictedValueMarksAnUpdateSoThatTheNextWritePurgesIt)
{
    // The file holds alice, so in each loop pass the object starts with alice as its saved user.
    writePreferences(userFile(), "<DefaultUser>alice</DefaultUser>");
    for (bool restricted : {false, true}) {
        SCOPED_TRACE(restricted);
        auto file = open(PreferenceScopeUser,
                         restricted ? restrictOnly(RESTRICT_PREF_CACHING_CREDENTIALS) : std::vector<bool>(6, false));
        EXPECT_FALSE(file->hasUpdates());
        file->setDefaultUser("alice");
        // Setting the saved value again is no update when unrestricted. Under the credentials
        // restriction it is one, so a write follows that can drop the name from the file.
        EXPECT_EQ(restricted, file->hasUpdates());
        file->setDefaultUser("");
        // An empty name differs from the saved one, so it counts as an update either way.
        EXPECT_TRUE(file->hasUpdates());
    }
    auto file = open(PreferenceScopeUser, restrictOnly(RESTRICT_PREF_CACHING_CREDENTIALS));
    file->setDefaultUser("alice");
    file->storeAutomaticPreferences();
    // After the restricted write, the name is gone from the file.
    EXPECT_FALSE(has(TempFolder::read(userFile()), "alice"));
}

TEST_F(UserPreferencesTest, SelectionCacheIsWrittenInCdataAndReadFromTheRawText)
{
    // Two entries joined by a newline, with quotes and markup that must survive as the cache's raw
    // text.
    const std::string cache = "<SelectionEntry host=\"a\">1</SelectionEntry>\n<SelectionEntry host=\"b\">2</SelectionEntry>";
    {
        auto file = open(PreferenceScopeGlobal);
        ASSERT_EQ(0u, file->setAutomaticPreferenceValue(AutoPreferenceSelectionCache, cache));
        file->storeAutomaticPreferences();
    }
    const std::string text = TempFolder::read(globalFile());
    // The cache's markup is kept whole inside one CDATA section rather than written as child
    // elements.
    EXPECT_TRUE(has(text, "<HeadendSelectionCache><![CDATA[<SelectionEntry host=\"a\">"));

    auto file = open(PreferenceScopeGlobal);
    // When read back, the newline between the entries is gone, as with the line ends in any value.
    const std::string expected =
        "<SelectionEntry host=\"a\">1</SelectionEntry><SelectionEntry host=\"b\">2</SelectionEntry>";
    EXPECT_EQ(expected, file->getAHSCacheXML());
    // Both getters give the same text, and reading the file marks no update.
    EXPECT_EQ(expected, file->getAutomaticPreferenceValue(AutoPreferenceSelectionCache));
    EXPECT_FALSE(file->hasUpdates());
}

TEST_F(UserPreferencesTest, LineEndsInsideValuesAreDropped)
{
    // "\r\n" and "\n" are removed, not turned into spaces, so "first\r\nsecond" reads as
    // "firstsecond".
    writePreferences(userFile(), "<DefaultGroup>first\r\nsecond</DefaultGroup>\n<DefaultUser>al\nice</DefaultUser>");
    auto file = open();
    EXPECT_EQ("firstsecond", file->getDefaultGroup());
    EXPECT_EQ("alice", file->getDefaultUser());
}

// A preference file is read up to the size of any document the program
// reads: a larger one is refused unread, as a broken one is, with one line.
TEST_F(UserPreferencesTest, FileOverTheDocumentBoundIsRefusedUnread)
{
    const std::string user = "<DefaultUser>alice</DefaultUser>";
    // The file's bytes around the padding: the declaration, the root element
    // and its line ends (see writePreferences).
    const size_t frame = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TivarelPreferences>\n\n"
                                     "</TivarelPreferences>\n<!---->")
                             .size() +
                         user.size();
    struct Case {
        const char* name;
        size_t size;
        bool read;
    };
    const Case cases[] = {
        {"at the bound", XML_MAX_DOCUMENT_BYTES, true},
        {"one byte over", XML_MAX_DOCUMENT_BYTES + 1, false},
        {"16 MiB", 16u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        // The padding is c.size - frame, so the whole file is exactly c.size bytes; at the bound
        // the padding is XML_MAX_DOCUMENT_BYTES - 122 bytes of 'x'.
        writePreferences(userFile(), user + "<!--" + std::string(c.size - frame, 'x') + "-->");
        ASSERT_EQ(c.size, TempFolder::read(userFile()).size());
        auto file = open();
        // A refused file leaves the user empty and logs exactly one refusal line, while a file at
        // the bound is read normally.
        EXPECT_EQ(c.read ? "alice" : "", file->getDefaultUser());
        EXPECT_EQ(c.read ? 0u : 1u, m_log.count(XML_FILE_SIZE_REFUSED));
    }
}

TEST_F(UserPreferencesTest, ControllableWriteKeepsPendingAutomaticValuesOut)
{
    writePreferences(userFile(), "<DefaultUser>saved</DefaultUser><ServerCertificateThumbprint>S1</ServerCertificateThumbprint>");
    auto file = open();
    file->setDefaultUser("pending");
    file->setServerCertThumbprint("S2");
    addControllable(*file, "LocalLanAccess", "true");
    ASSERT_TRUE(file->storeControllablePreferences());

    const std::string text = TempFolder::read(userFile());
    // The controllable write keeps the saved user name instead of the pending one, yet writes the
    // pending server thumbprint S2.
    EXPECT_TRUE(has(text, "<DefaultUser>saved</DefaultUser>"));
    EXPECT_TRUE(has(text, "<ServerCertificateThumbprint>S2</ServerCertificateThumbprint>"));
    EXPECT_TRUE(has(text, "<LocalLanAccess>true</LocalLanAccess>"));

    // The automatic write commits the user name but not a controllable change
    // made after the last controllable write.
    addControllable(*file, "AutoConnectOnStart", "true");
    file->storeAutomaticPreferences();
    const std::string rewritten = TempFolder::read(userFile());
    EXPECT_TRUE(has(rewritten, "<DefaultUser>pending</DefaultUser>"));
    EXPECT_FALSE(has(rewritten, "AutoConnectOnStart"));
    // LocalLanAccess, stored by the earlier controllable write, stays in the file.
    EXPECT_TRUE(has(rewritten, "<LocalLanAccess>true</LocalLanAccess>"));
}

TEST_F(UserPreferencesTest, ClearPendingPreferencesRestoresTheSavedValues)
{
    writePreferences(userFile(),
                     "<DefaultUser>saved</DefaultUser><SDITokenType>software</SDITokenType>"
                     "<MultipleClientCertificateThumbprints><Thumbprint>T1</Thumbprint>"
                     "</MultipleClientCertificateThumbprints>");
    auto file = open();
    file->setDefaultUser("pending");
    file->setSDITokenType(SDITokenTypeHardware);
    file->setMultiClientCertThumbprints({});
    file->setDefaultGroup("new group");
    ASSERT_TRUE(file->hasUpdates());
    // The values come back to what was read from the file: the group, absent from the file,
    // returns to empty, and the emptied thumbprint list returns to T1.
    file->clearPendingPreferences();
    EXPECT_FALSE(file->hasUpdates());
    EXPECT_EQ("saved", file->getDefaultUser());
    EXPECT_EQ(SDITokenTypeSoftware, file->getSDITokenType());
    EXPECT_EQ(std::list<std::string>{"T1"}, file->getMultiClientCertThumbprints());
    EXPECT_EQ("", file->getDefaultGroup());
}

TEST_F(UserPreferencesTest, MalformedFileKeepsWhatWasReadBeforeTheError)
{
    writePreferences(userFile(), "<DefaultUser>alice</DefaultUser><DefaultGroup>broken");
    auto file = open();
    // The parse failure is logged with the file's path.
    EXPECT_TRUE(m_log.contains("Unable to parse preference xml file <" + userFile() + ">.", 'E'));
    // The user element, closed before the broken group, is kept; the unclosed group is not.
    EXPECT_EQ("alice", file->getDefaultUser());
    EXPECT_EQ("", file->getDefaultGroup());
    // Nothing was saved: a restore empties the value again.
    file->clearPendingPreferences();
    EXPECT_EQ("", file->getDefaultUser());
}

TEST_F(UserPreferencesTest, OnlyTheSelectionCacheHasAnAutomaticPreferenceId)
{
    auto file = open();
    file->setAHSCacheXML("<SelectionEntry/>");
    // The cast value is outside the defined ids, so setting it fails with an error and a log line
    // naming the id.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, file->setAutomaticPreferenceValue(static_cast<AutoPreferenceId>(3), "x"));
    EXPECT_TRUE(m_log.contains("prefId '3' not defined", 'E'));
    // Getting the undefined id gives "", and the cache set through setAHSCacheXML is untouched.
    EXPECT_EQ("", file->getAutomaticPreferenceValue(static_cast<AutoPreferenceId>(3)));
    EXPECT_EQ("<SelectionEntry/>", file->getAHSCacheXML());
}

TEST_F(UserPreferencesTest, TokenTypeConversion)
{
    auto file = open();
    // Names are case-sensitive: "" and "none" both give None, and "Software" gives None plus a log
    // line.
    const struct {
        const char* name;
        SDITokenType type;
        bool logged;
    } names[] = {{"", SDITokenTypeNone, false},
                 {"none", SDITokenTypeNone, false},
                 {"hardware", SDITokenTypeHardware, false},
                 {"software", SDITokenTypeSoftware, false},
                 {"Software", SDITokenTypeNone, true}};
    for (const auto& entry : names) {
        SCOPED_TRACE(entry.name);
        m_log.clear();
        EXPECT_EQ(entry.type, file->convertSDITokenType(std::string(entry.name)));
        EXPECT_EQ(entry.logged, m_log.contains("Invalid sdi token - Software"));
    }
    EXPECT_EQ("software", file->convertSDITokenType(SDITokenTypeSoftware));
    // The reverse conversion maps an unknown type to "none" and logs its number as an error.
    EXPECT_EQ("none", file->convertSDITokenType(static_cast<SDITokenType>(7)));
    EXPECT_TRUE(m_log.contains("Invalid sdi type - 7", 'E'));
}

TEST_F(UserPreferencesTest, WithoutStoragePathTheObjectStaysEmptyAndCannotWrite)
{
    // With the singleton released before open, the object finds no preferences folder and logs a
    // warning.
    m_storagePath.reset();
    auto file = open();
    EXPECT_TRUE(m_log.contains("Preferences directory not found", 'W'));
    file->setDefaultUser("alice");
    EXPECT_FALSE(file->storeControllablePreferences());
    // The failed store writes nothing into home.
    EXPECT_EQ(std::vector<std::string>{}, folderEntries(m_home.path()));
}
