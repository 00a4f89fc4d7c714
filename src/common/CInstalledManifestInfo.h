// The installed-components manifest "VPNManifest.dat" of an install root:
// file identifier, component type and version text of every installed
// component; also the version of "update.txt" and whether the older release
// line is installed. Not thread-safe: one object belongs to one thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

// Which install root's manifest is used.
enum eManifestDataPath : uint32_t {
    MANIFEST_DATA_PATH_CURRENT = 0,               // "/opt/quarn/velmora" (any value but 1)
    MANIFEST_DATA_PATH_OLDER_RELEASE_LINE = 1,    // "/opt/quarn/tivarel"
};

// Component type, 0 to 18. Types 1, 2, 4, 13, 17 and 18 are stored; 3, 5,
// 8, 9, 10 and 11 are obsolete (skipped when read, never written); the
// others are unknown to the file format.
enum ManifestFileType : uint32_t {
    MANIFEST_FILE_TYPE_NONE = 0,
};

class CInstalledManifestInfo {
public:
    struct InstalledManifestEntry {
        std::string fileId;  // key, compared byte for byte
        ManifestFileType type;
        std::string version;

        // Matches entries by file identifier.
        struct FileIdEquals {
            explicit FileIdEquals(const std::string& fileId) : m_fileId(fileId) {}
            bool operator()(const InstalledManifestEntry& entry) const { return entry.fileId == m_fileId; }
            std::string m_fileId;
        };
    };

    // Loads the manifest of the chosen root. A missing, unreadable, newer
    // or damaged manifest leaves the list empty (logged, except a missing one):
    // a manifest is taken whole or not at all.
    explicit CInstalledManifestInfo(eManifestDataPath root);

    // Updates type and version of the first entry with fileId, or appends one.
    void AddInstalledEntry(const std::string& fileId, ManifestFileType type, const std::string& version);
    // Removes every entry with fileId.
    void RemoveInstalledEntry(const std::string& fileId);
    // (file identifier, version) of every entry, in entry order.
    std::list<std::pair<std::string, std::string>> GetInstalledEntries() const;
    // Of the first entry with fileId; "" / 0 when there is none.
    std::string GetInstalledVersion(const std::string& fileId) const;
    ManifestFileType GetInstalledType(const std::string& fileId) const;

    // Replaces the manifest file with the entries of stored types (an entry
    // with an empty text is left out whole, logged), or deletes the file when
    // there are no entries. 0; GLOBAL_ERROR_UNEXPECTED when the file cannot be
    // written (the old file is then kept). Changes stay in memory until then.
    unsigned long WriteFile();

    // First line of "update.txt" in the current root, "," replaced by "." and
    // trimmed; "" when the file cannot be read or is empty.
    static std::string GetLocalUpdateTxtVersion();
    // True when the older release line's manifest lists a version for "VPNCore".
    static bool IsInstalledVersionOlderReleaseLineOrEarlier();

    // Test seam: the current and the older release line's install roots for
    // objects constructed afterwards; empty restores the default.
    static void SetTestRoots(const std::string& currentRoot, const std::string& olderRoot);

private:
    void loadInstalledFileData();

    std::string m_manifestPath;
    std::list<InstalledManifestEntry> m_entries;
};
