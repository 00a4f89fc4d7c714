// Process-wide singleton that knows the client's folders: the install root
// and the folders below it, the per-user folders in a home directory, the
// graphical client's resources, the per-user log folder and the temporary
// folder. Paths are computed on request; no folder is created here. The path
// operations may run on any thread at the same time.
#pragma once

#include <cstdint>
#include <string>

#include "VpnSessionTypes.h"

class CManualLock;

// Per-user sub-folder of GetUserDataPath.
enum PreferenceSubpath : uint32_t {
    PREFERENCE_SUBPATH_NONE = 0,
    PREFERENCE_SUBPATH_VPN = 1,         // ".vpn"
    PREFERENCE_SUBPATH_KESPOSTURE = 2,  // ".kesposture"
    PREFERENCE_SUBPATH_UI = 3,          // ".ui"
};

class CStoragePath {
public:
    // Creates the singleton with one acquisition, or acquires the existing
    // one; out receives it (null on failure). Returns 0 or the failure.
    static unsigned long CreateSingletonInstance(CStoragePath*& out);
    // The singleton with one more acquisition, or null when there is none.
    static CStoragePath* acquireInstance();
    // Gives one acquisition back; the last one deletes the singleton. An
    // object that never became the singleton is deleted at once.
    void releaseInstance();
    static uint32_t GetAcquisitionCount();

    // Sets the main path (install root + "/"); result is always 0.
    explicit CStoragePath(long& result);
    CStoragePath(const CStoragePath&) = delete;
    CStoragePath& operator=(const CStoragePath&) = delete;

    // Folders end in "/" unless noted.
    std::string GetMainPath(long unused = 0, bool unused2 = false) const;
    std::string GetBinariesPath(long unused = 0) const;
    std::string GetVpnGlobalDataPath() const;
    // ".../vpn/profile/mgmttun" for the management tunnel, ".../vpn/profile"
    // otherwise; no trailing "/".
    std::string GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const;
    // No trailing "/".
    std::string GetPhoneHomeDataPath() const;
    // Home folder of the account (the caller's real user when user is
    // empty) + "/"; "" with a warning when there is no such account (never a
    // folder relative to the current directory).
    std::string GetUserProgramDataPath(const std::string& user) const;
    // Home + "." + sub-folder + "/" (no sub-folder when legacy or subpath is
    // none/unknown); "" when the account is unknown.
    std::string GetUserDataPath(PreferenceSubpath subpath, const std::string& user, bool legacy) const;
    // GetUserDataPath when perUser, else GetVpnGlobalDataPath.
    std::string GetPreferencePath(bool perUser, PreferenceSubpath subpath, const std::string& user,
                                  bool legacy) const;
    // Resources folder of the graphical client (its default location here).
    std::string GetUIResourcesPath() const;
    // Caller's home + "/.quarn/vpn/log/"; "" with a warning when HOME is not
    // set or the account is unknown.
    std::string GetUILogPath() const;
    // out = "/tmp/"; CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG when longer than
    // maxLength (out filled anyway), else 0.
    unsigned long GetOSTempPath(std::string& out, unsigned long maxLength) const;

    // Test seam: the install root used by objects constructed afterwards and
    // the home folder of the calling user, also for the platform layer's
    // keychains and certificate folders; empty restores the default.
    static void SetTestPaths(const std::string& installRoot, const std::string& homeFolder);

private:
    ~CStoragePath() = default;
    static CManualLock& getLock();

    std::string m_mainPath;

    static CStoragePath* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
};
