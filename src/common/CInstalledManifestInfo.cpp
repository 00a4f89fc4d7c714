/*
 * Keeps the installed-components list of one install root in memory and moves it to and from a
 * binary manifest file. The constructor fixes the path from the chosen root and loads the file
 * once. The Add, Remove and Get methods then work only on the in-memory list, and WriteFile
 * serializes it back. The file holds two little-endian 32-bit version words, then records of a
 * 32-bit type and two length-prefixed strings, version before file identifier. ManifestReader
 * parses these and appendUInt32 and appendString build them. A process-wide pair of root
 * overrides, read when a path is built, redirects both roots.
 */
#include "CInstalledManifestInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "CAppLog.h"
#include "CStringUtils.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {

const char kManifestFileName[] = "VPNManifest.dat";
const char kUpdateFileName[] = "update.txt";
const char kOlderReleaseLineRoot[] = "/opt/quarn/tivarel";
const char kCoreFileId[] = "VPNCore";
const char kReadCallee[] = "CInstalledManifestInfo::readManifestData";
const char kWriteCallee[] = "CInstalledManifestInfo::writeManifestData";

// Written as the file's version header; loading accepts files up to this version.
const uint32_t kMajorVersion = 1;
const uint32_t kMinorVersion = 0;

struct TestRoots {
    std::string current;
    std::string older;
};

TestRoots& testRoots()
{
    // A function-local static built on first use and shared by every object in the process.
    static TestRoots roots;
    return roots;
}

std::string currentRoot()
{
    // An empty override means the built-in root.
    return testRoots().current.empty() ? std::string(VLM_INSTALL_ROOT) : testRoots().current;
}

std::string olderRoot()
{
    return testRoots().older.empty() ? std::string(kOlderReleaseLineRoot) : testRoots().older;
}

enum class TypeGroup { Stored, Obsolete, Unknown };

// The same grouping decides reading and writing: stored types are kept, and obsolete ones are
// parsed and dropped.
TypeGroup groupOf(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 4: case 13: case 17: case 18:
        return TypeGroup::Stored;
    case 3: case 5: case 8: case 9: case 10: case 11:
        return TypeGroup::Obsolete;
    default:
        return TypeGroup::Unknown;
    }
}

// Reads little-endian values and length-prefixed strings from the file's
// bytes, never beyond them.
class ManifestReader {
public:
    explicit ManifestReader(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_position == m_bytes.size(); }

    bool readUInt32(uint32_t& value)
    {
        // Compares the remaining byte count instead of adding to the position, so the check cannot
        // overflow; the position never passes the size.
        if (m_bytes.size() - m_position < 4) {
            return false;
        }
        const unsigned char* p = m_bytes.data() + m_position;
        // Little-endian: bytes 05 01 00 00 give 0x105, that is 261.
        value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                static_cast<uint32_t>(p[3]) << 24;
        m_position += 4;
        return true;
    }

    // The length counts the terminator; the last byte is taken as the
    // terminator whatever it holds and the text ends at the first zero byte.
    bool readString(std::string& text)
    {
        uint32_t length = 0;
        // A zero length is refused because the terminator is counted in it, and a length past the
        // end is refused before any byte is read.
        if (!readUInt32(length) || length == 0 || length > m_bytes.size() - m_position) {
            return false;
        }
        const char* start = reinterpret_cast<const char*>(m_bytes.data() + m_position);
        // Example: length 4 with bytes '4' '.' '1' 0 gives "4.1" and moves the position 4 bytes
        // past the length word.
        text.assign(start, std::find(start, start + (length - 1), '\0'));
        m_position += length;
        return true;
    }

private:
    const std::vector<unsigned char>& m_bytes;
    size_t m_position = 0;
};

void appendUInt32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// Length (text plus terminator), text, zero byte; an empty text is refused.
bool appendString(std::vector<unsigned char>& out, const std::string& text)
{
    // The upper limit keeps size + 1 within 32 bits.
    if (text.empty() || text.size() >= UINT32_MAX) {
        return false;
    }
    appendUInt32(out, static_cast<uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return true;
}

}  // namespace

CInstalledManifestInfo::CInstalledManifestInfo(eManifestDataPath root)
    : m_manifestPath((root == MANIFEST_DATA_PATH_OLDER_RELEASE_LINE ? olderRoot() : currentRoot()) + "/" +
                     kManifestFileName)
{
    loadInstalledFileData();
}

void CInstalledManifestInfo::loadInstalledFileData()
{
    m_entries.clear();
    // A missing file is the normal empty state and is not logged.
    if (!fileExists(m_manifestPath)) {
        return;
    }
    std::vector<unsigned char> bytes;
    const int error = SysUtils::ReadWholeFile(m_manifestPath, bytes);
    if (error != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "fstream::open", static_cast<unsigned int>(error), "%s",
                       m_manifestPath.c_str());
        return;
    }

    ManifestReader reader(bytes);
    uint32_t major = 0;
    uint32_t minor = 0;
    // Fewer than eight bytes cannot hold the two version words.
    if (!reader.readUInt32(major) || !reader.readUInt32(minor)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kReadCallee, GLOBAL_ERROR_BAD_PARAMETER);
        return;
    }
    // Accepts 0.x and 1.0; 1.1 or 2.0 returns with the list empty, before any record is read.
    if (major > 1 || (major == 1 && minor > 0)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unsupported manifest version");
        return;
    }

    while (!reader.atEnd()) {
        uint32_t type = 0;
        std::string version;
        std::string fileId;
        bool ok = reader.readUInt32(type);
        if (ok) {
            switch (groupOf(type)) {
            case TypeGroup::Stored:
                // A later record with the same identifier overwrites the earlier one through
                // AddInstalledEntry, keeping the first one's place.
                ok = reader.readString(version) && reader.readString(fileId);
                if (ok) {
                    AddInstalledEntry(fileId, static_cast<ManifestFileType>(type), version);
                }
                break;
            case TypeGroup::Obsolete:
                // Obsolete records are read in full so the position lands on the next record, but
                // nothing is kept.
                ok = reader.readString(version) && reader.readString(fileId);
                break;
            case TypeGroup::Unknown:
                // Only the four type bytes are consumed; reading goes on with the next four bytes
                // taken as a type.
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown file type %d", static_cast<int>(type));
                break;
            }
        }
        if (!ok) {
            // A record cut short (also a type cut short at the end) spoils the whole manifest.
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kReadCallee, GLOBAL_ERROR_BAD_PARAMETER);
            m_entries.clear();
            return;
        }
    }
}

void CInstalledManifestInfo::AddInstalledEntry(const std::string& fileId, ManifestFileType type,
                                               const std::string& version)
{
    // A linear search by identifier; the list keeps insertion order, which is also the order
    // WriteFile uses.
    auto found = std::find_if(m_entries.begin(), m_entries.end(), InstalledManifestEntry::FileIdEquals(fileId));
    if (found != m_entries.end()) {
        found->type = type;
        found->version = version;
        return;
    }
    m_entries.push_back(InstalledManifestEntry{fileId, type, version});
}

void CInstalledManifestInfo::RemoveInstalledEntry(const std::string& fileId)
{
    m_entries.remove_if(InstalledManifestEntry::FileIdEquals(fileId));
}

std::list<std::pair<std::string, std::string>> CInstalledManifestInfo::GetInstalledEntries() const
{
    std::list<std::pair<std::string, std::string>> entries;
    for (const InstalledManifestEntry& entry : m_entries) {
        entries.emplace_back(entry.fileId, entry.version);
    }
    return entries;
}

std::string CInstalledManifestInfo::GetInstalledVersion(const std::string& fileId) const
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), InstalledManifestEntry::FileIdEquals(fileId));
    return found == m_entries.end() ? std::string() : found->version;
}

ManifestFileType CInstalledManifestInfo::GetInstalledType(const std::string& fileId) const
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), InstalledManifestEntry::FileIdEquals(fileId));
    return found == m_entries.end() ? MANIFEST_FILE_TYPE_NONE : found->type;
}

unsigned long CInstalledManifestInfo::WriteFile()
{
    if (m_entries.empty()) {
        // ENOENT means no file existed, which is already the wanted state; any other failure is
        // logged, yet 0 is still returned.
        if (std::remove(m_manifestPath.c_str()) != 0 && errno != ENOENT) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "remove", static_cast<unsigned int>(errno));
        }
        return 0;
    }

    std::vector<unsigned char> bytes;
    appendUInt32(bytes, kMajorVersion);
    appendUInt32(bytes, kMinorVersion);
    for (const InstalledManifestEntry& entry : m_entries) {
        // Obsolete or unknown types set through AddInstalledEntry are dropped here and never reach
        // the file.
        if (groupOf(entry.type) != TypeGroup::Stored) {
            continue;
        }
        // Built apart and added only when complete, so a refused entry
        // leaves no partial record behind.
        std::vector<unsigned char> record;
        appendUInt32(record, entry.type);
        if (!appendString(record, entry.version) || !appendString(record, entry.fileId)) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, kWriteCallee, GLOBAL_ERROR_BAD_PARAMETER);
            continue;
        }
        bytes.insert(bytes.end(), record.begin(), record.end());
    }

    bool created = false;
    // created records whether ReplaceFile got as far as calling the writer, so the log names the
    // write step, not the open step.
    const int error = SysUtils::ReplaceFile(m_manifestPath, [&](int fd) {
        created = true;
        return SysUtils::WriteAll(fd, bytes.data(), bytes.size());
    });
    if (error != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, created ? "fstream::write" : "fstream::open",
                       static_cast<unsigned int>(error), "%s", m_manifestPath.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

std::string CInstalledManifestInfo::GetLocalUpdateTxtVersion()
{
    // Reads the current root at call time, so SetTestRoots affects it at once.
    std::ifstream in(currentRoot() + "/" + kUpdateFileName);
    std::string line;
    if (!in.is_open() || !std::getline(in, line)) {
        return std::string();
    }
    // Example: a first line " 4,10,05 " becomes "4.10.05" after the replacement and the trim.
    std::replace(line.begin(), line.end(), ',', '.');
    return CStringUtils::removeLeadingAndTrailingWhitespaces(line);
}

bool CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier()
{
    // The temporary object loads the older root's manifest; a missing, newer or damaged one gives
    // false.
    CInstalledManifestInfo older(MANIFEST_DATA_PATH_OLDER_RELEASE_LINE);
    return !older.GetInstalledVersion(kCoreFileId).empty();
}

void CInstalledManifestInfo::SetTestRoots(const std::string& current, const std::string& older)
{
    // Objects already constructed keep their path; only later ones and later static calls see the
    // change.
    testRoots().current = current;
    testRoots().older = older;
}
