/*
 * Works out the client's folder paths on request and hands out one shared instance with a counted
 * number of holders. CreateSingletonInstance makes the instance, or hands back the existing one.
 * acquireInstance and releaseInstance change the holder count, and all three use the lock from
 * getLock. The install root is read once, when the object is built; the calling user's home is
 * looked up on every call. SetTestPaths can override both through one shared record. The UI
 * resources folder comes from a CoreFoundation bundle lookup, with a fixed folder used when any
 * step fails.
 */
#include "CStoragePath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "CAppLog.h"
#include "CManualLock.h"
#include "CoreFoundation.h"
#include "ReturnCodes.h"
#include "auto_cfref.h"
#include "platform_paths.h"

// The instance and its holder count are read and changed only while the lock from getLock is held.
CStoragePath* CStoragePath::sm_pInstance = nullptr;
uint32_t CStoragePath::sm_uiAcquisitionCount = 0;

namespace {

// Test overrides; an empty member means the normal source is used.
struct TestPaths {
    std::string installRoot;
    std::string homeFolder;
};

// A function-local static is built on first use, so it is ready even when called during static
// initialization of other files.
TestPaths& testPaths()
{
    static TestPaths paths;
    return paths;
}

// Home folder of the account (by name, or the real user id when the name is
// empty); false when there is no such account or it has no absolute home.
bool lookUpHome(const std::string& user, std::string& home)
{
    // The test home replaces only the calling user's home; a named user is always looked up.
    if (user.empty() && !testPaths().homeFolder.empty()) {
        home = testPaths().homeFolder;
        return true;
    }
    // sysconf may return -1 when there is no suggested size, so 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    for (;;) {
        int error = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                 : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles only while the lookup reports ERANGE, and stops growing at 1u << 20
        // (1 MiB). Any other result, success or not, ends the loop.
        if (error != ERANGE || buffer.size() >= (1u << 20)) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // A missing account or a relative home is refused, so callers never build paths relative to
    // the current directory.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return false;
    }
    home = found->pw_dir;
    return true;
}

// Fallback for every failure in GetUIResourcesPath; it already ends in "/".
const char kDefaultUIResourcesPath[] = "/Applications/Quarn/Quarn Velmora.app/Contents/Resources/";

}  // namespace

CManualLock& CStoragePath::getLock()
{
    // Shared by the singleton methods. It is a function-local static, so it exists before any of
    // them first runs.
    static CManualLock lock(500);
    return lock;
}

unsigned long CStoragePath::CreateSingletonInstance(CStoragePath*& out)
{
    out = nullptr;
    CManualLockGuard hold(getLock());
    // When an instance exists, the caller becomes one more holder instead of getting a second
    // object.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        out = acquireInstance();
        return 0;
    }
    long result = 0;
    CStoragePath* created = new (std::nothrow) CStoragePath(result);
    if (created == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "new CStoragePath", CSTORAGEPATH_ERROR_MEMALLOC_FAILED);
        return CSTORAGEPATH_ERROR_MEMALLOC_FAILED;
    }
    if (result != 0) {
        // The destructor is private, so a failed object is deleted through releaseInstance. It is
        // not yet the singleton, so releaseInstance deletes it at once.
        created->releaseInstance();
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::CStoragePath", static_cast<unsigned int>(result));
        return static_cast<unsigned long>(result);
    }
    // Published only after construction succeeded, with the creator as the first holder.
    sm_pInstance = created;
    sm_uiAcquisitionCount = 1;
    out = created;
    return 0;
}

CStoragePath* CStoragePath::acquireInstance()
{
    CManualLockGuard hold(getLock());
    if (sm_pInstance == nullptr) {
        return nullptr;
    }
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CStoragePath::releaseInstance()
{
    CManualLockGuard hold(getLock());
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    // The count > 0 check makes an extra release at zero do nothing, so the count cannot wrap
    // around.
    if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount == 0) {
        sm_pInstance = nullptr;
        delete this;
    }
}

uint32_t CStoragePath::GetAcquisitionCount()
{
    CManualLockGuard hold(getLock());
    return sm_uiAcquisitionCount;
}

CStoragePath::CStoragePath(long& result)
{
    const std::string& root = testPaths().installRoot;
    // SetTestPaths called after this point does not change this object's root. For example, a root
    // of "/r" gives "/r/".
    m_mainPath = (root.empty() ? std::string(VLM_INSTALL_ROOT) : root) + "/";
    result = 0;
}

void CStoragePath::SetTestPaths(const std::string& installRoot, const std::string& homeFolder)
{
    testPaths().installRoot = installRoot;
    testPaths().homeFolder = homeFolder;
    platform_set_test_paths(installRoot, homeFolder);
}

// Both parameters are ignored.
std::string CStoragePath::GetMainPath(long, bool) const
{
    return m_mainPath;
}

std::string CStoragePath::GetBinariesPath(long) const
{
    return m_mainPath + "bin/";
}

std::string CStoragePath::GetVpnGlobalDataPath() const
{
    return m_mainPath + "vpn" + "/";
}

std::string CStoragePath::GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const
{
    // With a main path "/r/", the management scope gives "/r/vpn/profile/mgmttun" and every other
    // scope gives "/r/vpn/profile".
    return GetVpnGlobalDataPath() + (scope == VPN_TUNNEL_SCOPE_MANAGEMENT ? "profile/mgmttun" : "profile");
}

std::string CStoragePath::GetPhoneHomeDataPath() const
{
    return m_mainPath + "CustomerExperienceFeedback" + "/" + "moduledata";
}

std::string CStoragePath::GetUserProgramDataPath(const std::string& user) const
{
    std::string home;
    if (!lookUpHome(user, home)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Error retrieving user pswd struct.");
        return std::string();
    }
    return home + "/";
}

std::string CStoragePath::GetUserDataPath(PreferenceSubpath subpath, const std::string& user, bool legacy) const
{
    std::string path = GetUserProgramDataPath(user);
    // An empty path means the account lookup failed, and it is passed on as is; legacy callers get
    // the bare home folder.
    if (path.empty() || legacy) {
        return path;
    }
    switch (subpath) {
    case PREFERENCE_SUBPATH_VPN: return path + ".vpn/";
    case PREFERENCE_SUBPATH_KESPOSTURE: return path + ".kesposture/";
    case PREFERENCE_SUBPATH_UI: return path + ".ui/";
    default: return path;
    }
}

std::string CStoragePath::GetPreferencePath(bool perUser, PreferenceSubpath subpath, const std::string& user,
                                            bool legacy) const
{
    return perUser ? GetUserDataPath(subpath, user, legacy) : GetVpnGlobalDataPath();
}

std::string CStoragePath::GetUIResourcesPath() const
{
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.quarn.velmora.gui"));
    if (bundle == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "CFBundleGetBundleWithIdentifier returned NULL");
        return kDefaultUIResourcesPath;
    }
    auto_cfref<CFURLRef> resources(CFBundleCopyResourcesDirectoryURL(bundle));
    if (resources.get() == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "CFBundleCopyResourcesDirectoryURL returned NULL");
        return kDefaultUIResourcesPath;
    }
    // The zeroed buffer holds 1024 bytes. CFURLGetFileSystemRepresentation returns false when the
    // path does not fit, and that case also falls back.
    UInt8 buffer[1024] = {};
    if (!CFURLGetFileSystemRepresentation(resources.get(), true, buffer, sizeof(buffer))) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "CFURLGetFileSystemRepresentation returned false");
        return kDefaultUIResourcesPath;
    }
    std::string path(reinterpret_cast<const char*>(buffer));
    if (path.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "CFURLGetFileSystemRepresentation returned empty file path");
        return kDefaultUIResourcesPath;
    }
    // Only a missing trailing "/" is added.
    return path.back() == '/' ? path : path + "/";
}

std::string CStoragePath::GetUILogPath() const
{
    // HOME only has to be set; its value is not used. The folder comes from the account lookup, or
    // from the test home.
    if (getenv("HOME") == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Error retrieving user home.");
        return std::string();
    }
    std::string home;
    if (!lookUpHome(std::string(), home)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Error retrieving user pswd struct.");
        return std::string();
    }
    return home + "/" + ".quarn/vpn/log/";
}

unsigned long CStoragePath::GetOSTempPath(std::string& out, unsigned long maxLength) const
{
    out = "/tmp/";
    // "/tmp/" is 5 bytes, so a maxLength of 4 returns the error while out still holds "/tmp/".
    return out.size() > maxLength ? CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG : 0;
}
