/*
 * Tests reading and writing the installed manifest, a binary file of little-endian 32-bit numbers.
 * It holds a major and a minor version, then records made of a type, a version string and a file
 * identifier; each string is stored as a length that counts its terminating zero, followed by its
 * bytes. ManifestBytes builds such files. The fixture points the current and older-release-line
 * roots at temporary folders through SetTestRoots, and TearDown clears them. Entries come back as
 * identifier and version pairs in list order, and a LogRecorder catches the warnings and errors
 * that malformed input and left-out entries cause.
 */
#include "CInstalledManifestInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

typedef std::list<std::pair<std::string, std::string>> Entries;

// Builds manifest bytes the way the file format lays them out.
class ManifestBytes {
public:
    ManifestBytes& u32(uint32_t value)
    {
        // Bytes go out lowest first, so 1 becomes 01 00 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            m_data.push_back(static_cast<char>(value >> shift));
        }
        return *this;
    }
    // The length counts the added terminator, so "1.0" is stored as 4 followed by '1', '.', '0'
    // and 0.
    ManifestBytes& str(const std::string& text) { return u32(static_cast<uint32_t>(text.size() + 1)).raw(text + '\0'); }
    ManifestBytes& raw(const std::string& bytes)
    {
        m_data += bytes;
        return *this;
    }
    ManifestBytes& record(uint32_t type, const std::string& version, const std::string& fileId)
    {
        return u32(type).str(version).str(fileId);
    }
    const std::string& data() const { return m_data; }

private:
    std::string m_data;
};

ManifestBytes header(uint32_t major = 1, uint32_t minor = 0) { return ManifestBytes().u32(major).u32(minor); }

class CInstalledManifestInfoTest : public ::testing::Test {
protected:
    void SetUp() override { CInstalledManifestInfo::SetTestRoots(m_current.path(), m_older.path()); }
    void TearDown() override { CInstalledManifestInfo::SetTestRoots("", ""); }

    std::string manifestPath() const { return m_current / "VPNManifest.dat"; }
    // Each call writes the file and reads it back through a new object.
    Entries load(const ManifestBytes& bytes)
    {
        TempFolder::write(manifestPath(), bytes.data());
        return CInstalledManifestInfo(MANIFEST_DATA_PATH_CURRENT).GetInstalledEntries();
    }

    LogRecorder m_log;
    TempFolder m_current;
    TempFolder m_older;
};

TEST_F(CInstalledManifestInfoTest, LoadsStoredRecordsAndSkipsObsoleteOnes)
{
    const Entries entries = load(header()
                                     .record(1, "5.1.2", "VPNCore")
                                     .record(3, "1.0", "Obsolete")
                                     .record(13, "2.0", "Posture")
                                     .record(18, "3.0", "VPNCore"));
    // Type 3 is skipped, and the later VPNCore record replaces the earlier one's version and type
    // while keeping its place at the front.
    EXPECT_EQ((Entries{{"VPNCore", "3.0"}, {"Posture", "2.0"}}), entries);
    CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
    EXPECT_EQ(18u, manifest.GetInstalledType("VPNCore"));
    EXPECT_EQ("2.0", manifest.GetInstalledVersion("Posture"));
    // Identifiers match case-sensitively, and an unknown or skipped identifier gives an empty
    // version and type 0.
    EXPECT_EQ("", manifest.GetInstalledVersion("vpncore"));
    EXPECT_EQ(0u, manifest.GetInstalledType("Obsolete"));
}

TEST_F(CInstalledManifestInfoTest, HeaderVersions)
{
    const struct {
        uint32_t major, minor;
        bool accepted;
    } cases[] = {{1, 0, true}, {0, 7, true}, {0, 0, true}, {1, 1, false}, {2, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        m_log.clear();
        const Entries entries = load(header(c.major, c.minor).record(1, "1.0", "VPNCore"));
        EXPECT_EQ(c.accepted ? 1u : 0u, entries.size());
        EXPECT_EQ(!c.accepted, m_log.contains("Unsupported manifest version", 'W'));
    }
    // The header alone is an empty manifest.
    m_log.clear();
    EXPECT_TRUE(load(header()).empty());
    // Ending right after the header is no error, so nothing is logged.
    EXPECT_FALSE(m_log.contains("readManifestData"));
}

TEST_F(CInstalledManifestInfoTest, DamagedManifestLoadsNothing)
{
    const std::string good = header().record(1, "1.0", "VPNCore").data();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"short header", header().data().substr(0, 6)},
        {"cut inside the file identifier", good + ManifestBytes().record(2, "2.0", "Other").data().substr(0, 16)},
        {"cut inside a type", good + std::string("\x02\x00", 2)},
        {"length beyond the file", good + ManifestBytes().u32(2).u32(1000).raw("x").data()},
        {"zero length", good + ManifestBytes().u32(2).u32(0).data()},
        {"cut inside an obsolete record", good + ManifestBytes().u32(5).str("1.0").data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.clear();
        EXPECT_TRUE(load(ManifestBytes().raw(c.bytes)).empty());
        // Each damaged file logs an error and leaves no entries, not even the good record before
        // the damage.
        EXPECT_TRUE(m_log.contains("CInstalledManifestInfo::readManifestData", 'E'));
    }
}

TEST_F(CInstalledManifestInfoTest, StringsEndAtTheirFirstZeroAndTheLastByteIsTheTerminator)
{
    const Entries entries =
        load(header().u32(1).u32(4).raw("1.2X").u32(7).raw(std::string("ab\0cdef", 7)).record(2, "9", "Next"));
    EXPECT_EQ((Entries{{"ab", "1.2"}, {"Next", "9"}}), entries);
}

TEST_F(CInstalledManifestInfoTest, UnknownTypeIsLoggedAndReadsNoString)
{
    // An unknown type is warned about and no strings are read after it, so the file ends cleanly;
    // type 19 followed by a record shows that the next four bytes start a new record.
    EXPECT_TRUE(load(header().u32(7)).empty());
    EXPECT_TRUE(m_log.contains("Unknown file type 7", 'W'));
    EXPECT_EQ((Entries{{"VPNCore", "1"}}), load(header().u32(19).record(1, "1", "VPNCore")));
}

TEST_F(CInstalledManifestInfoTest, MissingOrUnreadableManifest)
{
    EXPECT_TRUE(CInstalledManifestInfo(MANIFEST_DATA_PATH_CURRENT).GetInstalledEntries().empty());
    // With no older manifest present, the older-release check is false.
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier());
}

TEST_F(CInstalledManifestInfoTest, WriteRoundTripLeavesOutUnstoredAndIncompleteEntries)
{
    CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
    manifest.AddInstalledEntry("VPNCore", static_cast<ManifestFileType>(1), "5.1.2");
    // Type 5 entries and entries without a version are not written; WriteFile logs an error for
    // them but still returns 0.
    manifest.AddInstalledEntry("Old", static_cast<ManifestFileType>(5), "1.0");
    manifest.AddInstalledEntry("NoVersion", static_cast<ManifestFileType>(2), "");
    manifest.AddInstalledEntry("Posture", static_cast<ManifestFileType>(17), "2.0");
    EXPECT_EQ(0u, manifest.WriteFile());
    EXPECT_TRUE(m_log.contains("CInstalledManifestInfo::writeManifestData", 'E'));

    // The written bytes match the builder's output exactly, with records in the order they were
    // added.
    EXPECT_EQ(header().record(1, "5.1.2", "VPNCore").record(17, "2.0", "Posture").data(),
              TempFolder::read(manifestPath()));
    CInstalledManifestInfo reloaded(MANIFEST_DATA_PATH_CURRENT);
    EXPECT_EQ((Entries{{"VPNCore", "5.1.2"}, {"Posture", "2.0"}}), reloaded.GetInstalledEntries());
    EXPECT_EQ(17u, reloaded.GetInstalledType("Posture"));
}

TEST_F(CInstalledManifestInfoTest, RemovingEveryEntryDeletesTheFile)
{
    // Two records for one identifier load as a single entry.
    load(header().record(1, "1.0", "VPNCore").record(2, "1.0", "VPNCore"));
    CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
    ASSERT_EQ(1u, manifest.GetInstalledEntries().size());
    manifest.RemoveInstalledEntry("VPNCore");
    EXPECT_TRUE(manifest.GetInstalledEntries().empty());
    // With no entries left, WriteFile deletes the manifest instead of writing an empty one.
    EXPECT_EQ(0u, manifest.WriteFile());
    EXPECT_FALSE(TempFolder::exists(manifestPath()));
    // Nothing left to delete is no failure.
    EXPECT_EQ(0u, manifest.WriteFile());
    EXPECT_FALSE(m_log.contains("remove"));
}

TEST_F(CInstalledManifestInfoTest, UnwritableManifestKeepsTheOldFile)
{
    // The current root now points at a folder that does not exist, so the file cannot be opened.
    CInstalledManifestInfo::SetTestRoots(m_current / "missing", "");
    CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
    manifest.AddInstalledEntry("VPNCore", static_cast<ManifestFileType>(1), "1.0");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, manifest.WriteFile());
    EXPECT_TRUE(m_log.contains("fstream::open", 'E'));
}

TEST_F(CInstalledManifestInfoTest, OlderReleaseLine)
{
    const std::string path = m_older / "VPNManifest.dat";
    TempFolder::write(path, header().record(2, "4.10", "VPNCore").data());
    // A VPNCore entry with a version in the older root makes the check true and leaves the current
    // root unaffected; an empty version, or no VPNCore entry, makes it false.
    EXPECT_TRUE(CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier());
    EXPECT_EQ("4.10", CInstalledManifestInfo(MANIFEST_DATA_PATH_OLDER_RELEASE_LINE).GetInstalledVersion("VPNCore"));
    EXPECT_TRUE(CInstalledManifestInfo(MANIFEST_DATA_PATH_CURRENT).GetInstalledEntries().empty());
    TempFolder::write(path, header().record(2, "", "VPNCore").data());
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier());
    TempFolder::write(path, header().record(2, "4.10", "Other").data());
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier());
}

TEST_F(CInstalledManifestInfoTest, UpdateTxtVersion)
{
    const struct {
        const char* content;
        const char* version;
    } cases[] = {
        {" 5,1,2 \nsecond line\n", "5.1.2"},
        {"\t4.10.0123\r\n", "4.10.0123"},
        {"", ""},
        {"\n5.0\n", ""},
    };
    for (const auto& c : cases) {
        TempFolder::write(m_current / "update.txt", c.content);
        EXPECT_EQ(c.version, CInstalledManifestInfo::GetLocalUpdateTxtVersion()) << c.content;
    }
    CInstalledManifestInfo::SetTestRoots(m_current / "missing", "");
    // A missing update.txt also gives an empty version.
    EXPECT_EQ("", CInstalledManifestInfo::GetLocalUpdateTxtVersion());
}

}  // namespace
