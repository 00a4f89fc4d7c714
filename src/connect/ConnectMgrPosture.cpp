// Posture assessment: the posture component the gateway hands out, either the
// posture library (a shared library loaded into this process) or the posture
// stub (a script run through /bin/sh), cached per user, checked against this
// system's code signer before it is loaded or run, and launched with the
// posture ticket and token of the connection record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CAppLog.h"
#include "CHModuleMgr.h"
#include "CLoggingMessages.h"
#include "CIPAddr.h"
#include "COpenedSignedFile.h"
#include "CProcessApi.h"
#include "CStringUtils.h"
#include "CStoragePath.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "ConnectMgrComponents.h"
#include "OperatingMode.h"
#include "OsVersion.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "URL.h"

// Finds, caches, verifies and launches the posture component the gateway asks for while a
// connection is set up. launchPXDStub first gets the available version and the paths list from the
// gateway. getPxdDllFileInformation then picks the shared library when the list names a path on
// the same gateway, and the shell stub otherwise, recording that choice on the connection record.
// A cached copy in the per-user cache folder is reused when update.txt matches the available
// version. Otherwise the module is downloaded, its optional detached signature fetched, a library
// gunzipped, and the result checked against the signer before update.txt is rewritten. The library
// is loaded once into process-wide static handles and driven through its entries, while the stub
// runs under /bin/sh and is waited on with a time limit.
void* ConnectMgr::sm_PXDMod = nullptr;
// Entry points resolved from sm_PXDMod by doPxdApiLaunch; launchPXDStub resets them all to null
// together with the handle when it unloads the library for an update.
ConnectMgr::PxdInitFn ConnectMgr::sm_pxd_init = nullptr;
ConnectMgr::PxdSetArgFn ConnectMgr::sm_pxd_setarg = nullptr;
ConnectMgr::PxdPreloginFn ConnectMgr::sm_pxd_prelogin = nullptr;
ConnectMgr::PxdRunFn ConnectMgr::sm_pxd_run = nullptr;
ConnectMgr::PxdFreeFn ConnectMgr::sm_pxd_free = nullptr;

namespace ConnectMgrComponents {
// How long doPXDStubLaunch waits for the stub before ending it: 600000 ms is ten minutes.
unsigned int g_postureStubLimitMs = 600000;
// Cap on the bytes gunzipFile may write: 256 * 1024 * 1024 = 268435456.
uint64_t g_maxDecompressedBytes = 256ull * 1024 * 1024;
unsigned int g_downloaderLimitMs = 1800000;
}  // namespace ConnectMgrComponents

namespace {

using namespace ConnectMgrComponents;

// Name of the module inside the cache folder; getPxdDllFileInformation returns this or kStubFile,
// and the name picks both the cached file and the download target.
const char kLibraryFile[] = "libpxd.so";
const char kStubFile[] = "inst.sh";
// getPxdDllFileInformation finds this key in the paths list and takes the text after the next ':'
// up to the line end as the module path.
const char kPlatformKey[] = "linux_x64_appid";
// Appended to the user program data path by getPXDCacheDir.
const char kCacheSubfolder[] = ".quarn/vpn/cache/lib64_appid/";
// When the stored Probix text still equals this, logAndRetreivePXDOrProbixErrorText reports the
// PXD error text instead.
const char kDefaultErrorText[] = "Contact your IT administrator for more assistance.";
// Set when prelogin returns -503; logAndRetreivePXDOrProbixErrorText returns it without the
// "Posture Assessment Failed: " prefix.
const char kSlowNetworkText[] =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or network related issue. "
    "Please retry the connection.";
const char kVerifyFailedText[] = "PXD library signature verification failed.";
// Appended to the binaries path by clientProgramPath.
const char kClientProgram[] = "velmora";

// Every posture status shown to the user goes through here with the same message type and flags.
void postureNotice(ClientIfcBase& client, const std::string& text)
{
    client.notice(text, static_cast<MessageType>(3), false, false, false, false);
}

// Only trailing CR and LF are removed: "4.10\r\n" becomes "4.10", and leading or inner blanks
// stay.
void trimPostureLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

// The response text of the record up to its first NUL.
std::string responseText(ConnectIfcData& data)
{
    const std::string& all = data.getResponseString();
    // When there is no NUL, find returns npos and substr keeps the whole text; "4.10\0\0" gives
    // "4.10".
    return all.substr(0, all.find('\0'));
}

// The client program that the posture component starts again after the scan.
std::string clientProgramPath()
{
    CStoragePath* paths = CStoragePath::acquireInstance();
    // Without a storage path instance the result is empty, and callers build the command with that
    // empty path.
    if (paths == nullptr)
        return std::string();
    const std::string path = paths->GetBinariesPath() + kClientProgram;
    paths->releaseInstance();
    return path;
}

// The group: the location first asked for without its first character.
std::string postureGroup(const ConnectIfcData& data)
{
    const std::string location = data.getOrigLocation();
    // "/Sales" gives "Sales"; an empty or one-character location gives an empty group.
    return location.size() > 1 ? location.substr(1) : std::string();
}

// The address in use: the primary address when set and wanted, else the
// secondary one when set, else the host of the connection URL.
std::string addressInUse(const ConnectIfcData& data)
{
    // The primary address wins only when it is non-zero and m_bUsePrimaryIPAddress is set; a zero
    // primary falls through to the secondary, then to the URL host.
    if (!data.m_primaryIPAddress.isZero() && data.m_bUsePrimaryIPAddress)
        return data.m_primaryIPAddress.getIPAddrStr();
    if (!data.m_secondaryIPAddress.isZero())
        return data.m_secondaryIPAddress.getIPAddrStr();
    return data.getHost();
}

std::string gatewayUrlInUse(const ConnectIfcData& data)
{
    // The library gets an HTTPS URL built from addressInUse, the record port and the root
    // location, so it names the same address the connection picked.
    URL url;
    url.m_protocol = URL::PROTOCOL_HTTPS;
    url.m_host = addressInUse(data);
    url.m_port = data.getPort();
    url.m_location = "/";
    return url.getURL(URL::PROTOCOL_HTTPS);
}

std::string startPageUrl(const ConnectIfcData& data)
{
    // An empty start URL yields an empty result, which buildStubItems treats as missing data and
    // doPxdApiLaunch simply skips.
    if (data.m_pxdStartUrl.empty())
        return std::string();
    URL url(data.getURL());
    url.setLocation(data.m_pxdStartUrl);
    return url.getURL(URL::PROTOCOL_HTTPS);
}

// True when text names a file on the record's own gateway: a path on it, or
// an HTTPS URL of the same host and port.
bool namesFileOnGateway(const ConnectIfcData& data, const std::string& text)
{
    // Empty text never names a gateway file.
    if (text.empty())
        return false;
    // A leading "/" is a path on the gateway, but a leading "//" is rejected because it would name
    // another host; "/" alone is accepted.
    if (text[0] == '/')
        return text.size() == 1 || text[1] != '/';
    long rc = 0;
    URL url(rc, text);
    URL gateway(data.getURL());
    // A parse failure (rc nonzero), another scheme, a host differing beyond letter case, another
    // host:port or a location not starting with "/" all give false.
    return rc == 0 && url.m_protocol == URL::PROTOCOL_HTTPS &&
           CStringUtils::toLower(url.m_host) == CStringUtils::toLower(gateway.m_host) &&
           url.getHostAndPort(true) == gateway.getHostAndPort(true) && url.m_location.find('/') == 0;
}

// The folder part of a module URL, with its trailing "/".
std::string folderOf(const std::string& url)
{
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

// The posture token and ticket do not reach the log.
std::string masked(std::string text, const ConnectIfcData& data)
{
    for (const std::string* secret : {&data.m_pxdToken, &data.m_pxdTicket}) {
        if (secret->empty())
            continue;
        // The replacement "****" is four characters long, so the next search starts right after
        // it; "-ticket \"T1\" ... T1" becomes "-ticket \"****\" ... ****".
        for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 4))
            text.replace(at, secret->size(), "****");
    }
    return text;
}

// One item of the stub's arguments: an option and, when it has one, its value.
struct StubItem {
    std::string option;
    // False for flags such as -langselen, which add no value argument.
    bool hasValue;
    std::string value;
};

// The stub's arguments in order; false when the record lacks what the stub needs.
bool buildStubItems(ConnectMgr& manager, std::vector<StubItem>& items, std::string& protection)
{
    // items is cleared first, so on a false return the caller holds no partial list.
    items.clear();
    ConnectIfcData& data = manager.m_connectIfcData;
    // The instance is acquired only to confirm storage paths are available and is released at
    // once.
    CStoragePath* paths = CStoragePath::acquireInstance();
    if (paths == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::acquireInstance", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return false;
    }
    paths->releaseInstance();
    // The stub needs PXD data, a ticket and a start URL; without any of them no arguments are
    // built.
    if (!data.hasPXDData() || data.m_pxdTicket.empty() || data.m_pxdStartUrl.empty())
        return false;
    const std::string startUrl = startPageUrl(data);
    if (startUrl.empty())
        return false;
    protection.clear();
    // In start-before-logon mode the protection text, which begins with a space, is appended to
    // the -vpnclient value and also added as its own -protection item.
    if (manager.m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Starting PXD in SBL Mode");
        protection = " -protection probix";
    }
    // The order of pushes is the argument order the stub receives from doPXDStubLaunch.
    items.push_back({"-ticket", true, data.m_pxdTicket});
    items.push_back({"-stub", true, "0"});
    items.push_back({"-group", true, postureGroup(data)});
    if (data.hasServerCertHash())
        items.push_back({"-server-certhash", true, "sha1:" + data.getServerCertThumbprint()});
    if (data.hasClientAuthCert())
        items.push_back({"-client-certhash", true, "sha1:" + data.getClientAuthCert()->getCertThumbprint()});
    items.push_back({"-url", true, startUrl});
    // One argument holding the command that starts the client again, with the token after
    // PxdTokenTag.
    items.push_back({"-vpnclient", true,
                     clientProgramPath() + " -connect " + data.getURL() + " -connectparam " +
                         ConnectMgr::PxdTokenTag + data.m_pxdToken + protection});
    if (!protection.empty())
        items.push_back({"-protection", true, "probix"});
    // The proxy is passed only when the record has one with non-empty host data.
    if (data.hasProxy() && !data.getProxy()->getProxyHostData().empty())
        items.push_back({"-proxy", true, data.getProxy()->getProxyHostData()});
    items.push_back({"-langselen", false, std::string()});
    return true;
}

// Decompresses a gzip file into dest (replaced through a temporary file in
// the same folder), refusing output beyond the size limit; removes the
// source on success.
bool gunzipFile(const std::string& source, const std::string& dest)
{
    // On failure the source stays and no .part file is left; on success dest is replaced and the
    // source removed.
    gzFile in = gzopen(source.c_str(), "rb");
    if (in == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to open %s for decompression", source.c_str());
        return false;
    }
    const std::string temp = dest + ".part";
    // The .part file sits in dest's folder, so the rename below replaces dest in one step;
    // O_NOFOLLOW refuses a symlink planted at that name, and 0600 keeps it private.
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = out >= 0;
    uint64_t total = 0;
    std::vector<char> buffer(65536);
    while (ok) {
        const int got = gzread(in, buffer.data(), static_cast<unsigned int>(buffer.size()));
        // zlib hands back non-gzip input unchanged, so gzdirect on the first non-empty chunk
        // rejects such downloads.
        if (got > 0 && total == 0 && gzdirect(in) == 1) {
            // zlib passes data without a gzip header through as it is.
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The PXD library download is not gzip data");
            ok = false;
        } else if (got < 0) {
            int code = 0;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to decompress PXD library: %s", gzerror(in, &code));
            ok = false;
        } else if (got == 0) {
            break;
        } else if ((total += static_cast<uint64_t>(got)) > g_maxDecompressedBytes) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Decompressed PXD library exceeds %llu bytes",
                          static_cast<unsigned long long>(g_maxDecompressedBytes));
            ok = false;
        } else {
            // write may store part of a chunk, so it loops until all got bytes are written; EINTR
            // retries, and a zero or failed write stops the copy.
            for (int written = 0; ok && written < got;) {
                const ssize_t n = write(out, buffer.data() + written, static_cast<size_t>(got - written));
                if (n < 0 && errno == EINTR)
                    continue;
                ok = n > 0;
                written += static_cast<int>(n > 0 ? n : 0);
            }
        }
    }
    gzclose(in);
    // A failed close counts as failure, since written data may not have reached the file.
    if (out >= 0 && close(out) != 0)
        ok = false;
    // A gzip stream that decompresses to nothing is refused.
    if (ok && total == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Decompressed PXD library is empty");
        ok = false;
    }
    if (ok && rename(temp.c_str(), dest.c_str()) != 0)
        ok = false;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    unlink(source.c_str());
    return true;
}

// The cache folder exists, is a real folder of ours and only ours.
bool prepareCacheFolder(const std::string& folder)
{
    // An empty folder means getPXDCacheDir failed.
    if (folder.empty() || !MakeSureDirectoryPathExists(folder.c_str()))
        return false;
    std::string path = folder;
    // Trailing slashes are removed because lstat on "dir/" would follow a symlink;
    // "/home/u/.quarn/vpn/cache/lib64_appid/" is checked as ".../lib64_appid".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat info;
    // Refuses a symlink, a non-folder or a folder owned by another user; chmod 0700 then removes
    // group and other access.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    return chmod(path.c_str(), 0700) == 0;
}

bool writeVersionFile(const std::string& path, const std::string& version)
{
    // Written to a .part file and renamed, so a reader of update.txt sees either the old or the
    // new version whole.
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << version;
        // The stream closes when the block ends, before the rename.
        if (!out.flush())
            return false;
    }
    return rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

// ---- Posture assessment ----------------------------------------------------------------------------------

bool ConnectMgr::processPXDData()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD detected, launching PXD.");
    postureNotice(m_clientIfc, "Posture Assessment: Required for access");
    // The PXD event is created before the launch that fills it.
    m_connectIfcData.createPXDEvent();
    const bool launched = launchPXDStub();
    // Success needs both a true return and the STUB_SUCCESS response that launchPXDStub sets on a
    // launch.
    if (launched && m_connectIfcData.getResponseType() == ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD launched, continuing until token is validated.");
        postureNotice(m_clientIfc, "Posture Assessment: Initiating...");
        return true;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchPXDStub returned %d and response %d",
                  launched ? 1 : 0, static_cast<int>(m_connectIfcData.getResponseType()));
    return false;
}

bool ConnectMgr::launchPXDStub()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Gathering PXD version information.");
    postureNotice(m_clientIfc, "Posture Assessment: Checking for updates...");
    std::string available;
    // Without the available version neither the cache nor a download is tried.
    if (getPXDAvailableVersion(available) != 0) {
        m_connectIfcData.setPxdErrorText("Unable to get the available PXD version from the secure gateway.");
        m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_PXD_FAILED);
        return false;
    }
    // Sets usePxdApi and m_pxdStubUrl on the record; the cache check, the download and doPxdLaunch
    // all depend on this running first.
    const std::string fileName = getPxdDllFileInformation();
    bool launched = false;
    if (!available.empty() && useCachedPXDStub(available, fileName)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching PXD using the locally installed version.");
        postureNotice(m_clientIfc, "Posture Assessment: Initiating...");
        launched = launchCachedPXDStub(fileName);
    }
    // A download is tried when the cache is missing or stale, or when the cached launch failed.
    if (!launched) {
        bool unloaded = true;
        // A loaded library is freed through pxd_free while its code is still mapped, then unloaded
        // before a new copy replaces it on disk.
        if (sm_PXDMod != nullptr) {
            freePxdApi("PXD update required");
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Unloading PXD DLL for update.");
            CHModuleMgr module;
            module.Attach(sm_PXDMod);
            if (module.STFreeLibrary() != 0) {
                m_connectIfcData.setPxdErrorText("Unable to unload the PXD library for updating.");
                unloaded = false;
            }
            // The loader forgot the handle either way.
            sm_PXDMod = nullptr;
            sm_pxd_init = nullptr;
            sm_pxd_setarg = nullptr;
            sm_pxd_prelogin = nullptr;
            sm_pxd_run = nullptr;
            sm_pxd_free = nullptr;
            if (unloaded) {
                m_connectIfcData.resetPxdErrorText();
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Done unloading PXD DLL for update.");
            }
        }
        // If unloading failed, no download is tried and the launch fails with the unload error
        // text.
        if (unloaded) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloading and launching PXD.");
            launched = launchRemotePXDStub(available, fileName);
        }
    }
    if (!launched) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PXD failed to launch.");
        m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_PXD_FAILED);
        postureNotice(m_clientIfc, "Posture Assessment: Failed");
        return false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD successfully launched.");
    m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS);
    postureNotice(m_clientIfc, "Posture Assessment: Active");
    return true;
}

// "/home/u" gives "/home/u/.quarn/vpn/cache/lib64_appid/"; empty when there is no storage instance
// or no home path, and callers treat empty as failure.
std::string ConnectMgr::getPXDCacheDir()
{
    CStoragePath* paths = CStoragePath::acquireInstance();
    if (paths == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::acquireInstance", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string home = paths->GetUserProgramDataPath("");
    paths->releaseInstance();
    if (home.empty())
        return std::string();
    if (home.back() != '/')
        home += '/';
    return home + kCacheSubfolder;
}

std::string ConnectMgr::getPxdUpdateTextPath()
{
    const std::string folder = getPXDCacheDir();
    return folder.empty() ? std::string() : folder + "update.txt";
}

std::string ConnectMgr::getPXDInstalledVersion()
{
    // The installed version is the first line of update.txt without its line end; a missing or
    // empty file gives an empty string, which never matches an available version.
    const std::string path = getPxdUpdateTextPath();
    if (path.empty())
        return std::string();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::string();
    trimPostureLineEnds(line);
    return line;
}

// Returns 0 only with a non-empty version: "4.10\r\n" gives "4.10", while "\r\n" alone trims to
// empty and gives CONNECTMGR_ERROR_UNEXPECTED.
long ConnectMgr::getPXDAvailableVersion(std::string& version)
{
    version.clear();
    ConnectIfc* gateway = getConnectIfc();
    if (gateway == nullptr)
        return CONNECTMGR_ERROR_UNEXPECTED;
    const long rc = gateway->getPXDUpdateFileContent(m_connectIfcData);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::getPXDUpdateFileContent", rc);
        return rc;
    }
    std::string text = responseText(m_connectIfcData);
    if (text.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No PXD version string available");
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    trimPostureLineEnds(text);
    if (text.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid PXD version string");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    version = text;
    return 0;
}

// Each failure clears usePxdApi and returns kStubFile, so the shell stub is used; only a valid
// gateway path selects the library.
std::string ConnectMgr::getPxdDllFileInformation()
{
    const std::string stub = kStubFile;
    ConnectIfc* gateway = getConnectIfc();
    const long rc = gateway != nullptr ? gateway->getPxdDllFileContent(m_connectIfcData) : CONNECTMGR_ERROR_UNEXPECTED;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::getPxdDllFileContent", rc);
        m_connectIfcData.clearUsePxdApi();
        return stub;
    }
    const std::string list = responseText(m_connectIfcData);
    if (list.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Empty paths file");
        m_connectIfcData.clearUsePxdApi();
        return stub;
    }
    const size_t key = list.find(kPlatformKey);
    if (key == std::string::npos) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to find platform in paths file");
        m_connectIfcData.clearUsePxdApi();
        return stub;
    }
    // The ':' is searched from the key, and a CR or LF must follow it;
    // "linux_x64_appid:/d/libpxd.so.gz\n" gives "/d/libpxd.so.gz", while a last line without a
    // line end is rejected.
    const size_t colon = list.find(':', key);
    const size_t end = colon == std::string::npos ? std::string::npos : list.find_first_of("\r\n", colon);
    if (colon == std::string::npos || end == std::string::npos) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid format in paths file");
        m_connectIfcData.clearUsePxdApi();
        return stub;
    }
    const std::string path = list.substr(colon + 1, end - colon - 1);
    // The module comes from the gateway that asked for the assessment, nowhere else.
    if (!namesFileOnGateway(m_connectIfcData, path)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid format in paths file: the path is not on the secure gateway");
        m_connectIfcData.clearUsePxdApi();
        return stub;
    }
    m_connectIfcData.m_pxdStubUrl = path;
    m_connectIfcData.setUsePxdApi();
    return kLibraryFile;
}

bool ConnectMgr::useCachedPXDStub(std::string availableVersion, std::string fileName)
{
    if (availableVersion.empty())
        return false;
    const std::string folder = getPXDCacheDir();
    if (folder.empty())
        return false;
    struct stat info;
    // stat follows symlinks; the target must be a regular file before the version is compared.
    if (stat((folder + fileName).c_str(), &info) != 0 || (info.st_mode & S_IFMT) != S_IFREG)
        return false;
    return getPXDInstalledVersion() == availableVersion;
}

bool ConnectMgr::launchCachedPXDStub(const std::string& fileName)
{
    // On failure freePxdApi releases a library initialized during this attempt, so launchPXDStub
    // can unload it and download a new one.
    const bool launched = doPxdLaunch(getPXDCacheDir() + fileName);
    if (!launched)
        freePxdApi("PXD scan failure");
    return launched;
}

bool ConnectMgr::launchRemotePXDStub(const std::string& availableVersion, const std::string& fileName)
{
    postureNotice(m_clientIfc, "Posture Assessment: Updating...");
    const std::string folder = getPXDCacheDir();
    if (!prepareCacheFolder(folder)) {
        m_connectIfcData.setPxdErrorText("Error locating the Probix PXD cache directory.");
        return false;
    }
    // Refuses any URL namesFileOnGateway rejects, for the stub as well as the library.
    if (!namesFileOnGateway(m_connectIfcData, m_connectIfcData.m_pxdStubUrl)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The PXD module is not on the secure gateway; not downloaded.");
        m_connectIfcData.setPxdErrorText("Download of Probix library failed, cannot update cache.");
        return false;
    }
    ConnectIfc* gateway = getConnectIfc();
    if (gateway == nullptr)
        return false;
    const bool library = m_connectIfcData.getUsePxdApi();
    // A library arrives gzipped: dest is ".../libpxd.so.gz" and modulePath ".../libpxd.so".
    const std::string suffix = library ? ".gz" : "";
    std::string dest = folder + fileName + suffix;
    m_connectIfcData.setDestFilePath(dest);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloading PXD update.");
    // The cache folder is tried first; on failure the download is retried into a new private
    // folder from mkdtemp.
    long rc = gateway->getPXDStub(m_connectIfcData);
    std::string tempFolder;
    if (rc != 0) {
        char pattern[] = "/tmp/vpnXXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            m_connectIfcData.setPxdErrorText("Error locating the Probix PXD temp download directory.");
            return false;
        }
        tempFolder = pattern;
        dest = tempFolder + "/" + fileName + suffix;
        m_connectIfcData.setDestFilePath(dest);
        rc = gateway->getPXDStub(m_connectIfcData);
    }
    const std::string modulePath = library ? dest.substr(0, dest.size() - suffix.size()) : dest;
    // Only a temp download is cleaned up here: the module, its signature, the .gz and then the
    // folder itself; cached files stay.
    auto removeTemp = [&]() {
        if (tempFolder.empty())
            return;
        for (const std::string& name : {modulePath, modulePath + ".sig", dest})
            unlink(name.c_str());
        rmdir(tempFolder.c_str());
    };
    if (rc != 0) {
        removeTemp();
        return false;
    }
    // The detached signature of the module lies beside it on the gateway. It
    // may be missing: a script can carry its signature inside.
    {
        // The module URL and error text are saved and restored, and the response type is set back,
        // so the signature fetch leaves none of its own outcome on the record.
        const std::string moduleUrl = m_connectIfcData.m_pxdStubUrl;
        const std::string errorText = m_connectIfcData.getPxdErrorText();
        m_connectIfcData.m_pxdStubUrl = folderOf(moduleUrl) + fileName + ".sig";
        m_connectIfcData.setDestFilePath(modulePath + ".sig");
        if (gateway->getPXDStub(m_connectIfcData) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "No detached signature for the PXD module.");
            unlink((modulePath + ".sig").c_str());
        }
        m_connectIfcData.m_pxdStubUrl = moduleUrl;
        m_connectIfcData.setPxdErrorText(errorText);
        m_connectIfcData.setDestFilePath(dest);
        m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS);
    }
    if (library) {
        // On success gunzipFile removes the .gz, and the checks below use the decompressed module.
        if (!gunzipFile(dest, modulePath)) {
            m_connectIfcData.setPxdErrorText("Error decompressing the Probix PXD library.");
            removeTemp();
            return false;
        }
        dest = modulePath;
        m_connectIfcData.setDestFilePath(dest);
    }
    // The version file names a module only once that module passed its check.
    {
        COpenedSignedFile file;
        unsigned long checked = file.Open(dest);
        // A library is checked against kSignerId alone, the stub against kSignerId and
        // kSignerOrganization, both with kMinimumSigningTime.
        if (checked == 0)
            checked = file.IsValid(file.GetProcPath().c_str(),
                                   library ? std::vector<const char*>{kSignerId}
                                           : std::vector<const char*>{kSignerId, kSignerOrganization},
                                   kMinimumSigningTime, nullptr, nullptr);
        if (checked != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PXD module signature verification failed.", checked);
            m_connectIfcData.setPxdErrorText(kVerifyFailedText);
            // Module and signature are both deleted, so the cache never holds a file that failed
            // this check.
            unlink(dest.c_str());
            unlink((dest + ".sig").c_str());
            removeTemp();
            return false;
        }
    }
    // A temp download does not update update.txt, so the cache is not marked current for a module
    // it does not hold.
    if (tempFolder.empty() && !availableVersion.empty() &&
        !writeVersionFile(getPxdUpdateTextPath(), availableVersion))
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to write the PXD version file.");
    postureNotice(m_clientIfc, "Posture Assessment: Initiating...");
    // doPxdLaunch checks the file again before loading or running it; temp files are removed only
    // after the launch returns.
    const bool launched = doPxdLaunch(dest);
    removeTemp();
    return launched;
}

bool ConnectMgr::doPxdLaunch(const std::string& path)
{
    // usePxdApi, set by getPxdDllFileInformation, chooses between loading the library and running
    // the stub.
    if (m_connectIfcData.getUsePxdApi()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching PXD.");
        return doPxdApiLaunch(path);
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching legacy PXD stub.");
    return doPXDStubLaunch(path);
}

bool ConnectMgr::doPxdApiLaunch(const std::string& path)
{
    // The library is loaded at most once per process; later calls reuse sm_PXDMod and the resolved
    // entries.
    if (sm_PXDMod == nullptr) {
        if (!fileIsReadable(path))
            return false;
        // Checked and loaded through one opened file: a file swapped on disk
        // after the check is not the one loaded.
        COpenedSignedFile file;
        if (file.Open(path) != 0)
            return false;
        const unsigned long checked =
            file.IsValid(file.GetProcPath().c_str(), std::vector<const char*>{kSignerId}, kMinimumSigningTime,
                         nullptr, nullptr);
        if (checked != 0) {
            m_connectIfcData.setPxdErrorText(kVerifyFailedText);
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PXD module signature verification failed.", checked);
            return false;
        }
        CHModuleMgr module;
        if (module.STLoadLibrary(file.GetProcPath().c_str(), false) != 0) {
            m_connectIfcData.setPxdErrorText("Unable to load the PXD library.");
            return false;
        }
        // The handle is kept in sm_PXDMod and reattached only for the lookups below, then detached
        // again.
        sm_PXDMod = module.Detach();
        module.Attach(sm_PXDMod);
        void* entries[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        const char* names[5] = {"pxd_init", "pxd_setarg", "pxd_prelogin", "pxd_run", "pxd_free"};
        bool resolved = true;
        for (int i = 0; i < 5 && resolved; ++i)
            resolved = module.STGetProcAddress(entries[i], names[i], false) == 0 && entries[i] != nullptr;
        module.Detach();
        // On failure the library stays loaded with null entries; a later call skips loading and
        // fails at the check below, and launchPXDStub unloads it because sm_PXDMod is set.
        if (!resolved) {
            m_connectIfcData.setPxdErrorText("PXD initialization incomplete, required function is unavailable.");
            return false;
        }
        sm_pxd_init = reinterpret_cast<PxdInitFn>(entries[0]);
        sm_pxd_setarg = reinterpret_cast<PxdSetArgFn>(entries[1]);
        sm_pxd_prelogin = reinterpret_cast<PxdPreloginFn>(entries[2]);
        sm_pxd_run = reinterpret_cast<PxdRunFn>(entries[3]);
        sm_pxd_free = reinterpret_cast<PxdFreeFn>(entries[4]);
    }
    // pxd_free is not needed to launch; freePxdApi checks it on its own.
    if (sm_pxd_init == nullptr || sm_pxd_setarg == nullptr || sm_pxd_prelogin == nullptr || sm_pxd_run == nullptr) {
        m_connectIfcData.setPxdErrorText("PXD initialization incomplete, required function is unavailable.");
        return false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Initializing PXD");
    if (sm_pxd_init() != 0) {
        m_connectIfcData.setPxdErrorText("Probix Initialize error.");
        return false;
    }
    // Marked after init succeeds, so freePxdApi calls pxd_free even if a later step here fails.
    m_connectIfcData.setPxdApiInitialized();

    ConnectIfcData& data = m_connectIfcData;
    if (data.m_pxdTicket.empty()) {
        m_connectIfcData.setPxdErrorText("No PXD Ticket.");
        return false;
    }
    // Arguments reach the library under numeric keys; the string locals built below stay alive
    // through prelogin and run later in this function.
    sm_pxd_setarg(37, data.m_pxdTicket.c_str());
    if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON))
        sm_pxd_setarg(39, "probix");
    if (m_clientIfc.isOperatingMode(OM_FIPS_MODE))
        sm_pxd_setarg(57, "1");
    const std::string proxyHost = data.hasProxy() ? data.getProxy()->getProxyHostData() : std::string();
    if (!proxyHost.empty())
        sm_pxd_setarg(42, proxyHost.c_str());
    const std::string gatewayUrl = gatewayUrlInUse(data);
    sm_pxd_setarg(34, gatewayUrl.c_str());
    const std::string host = data.getHost();
    // The host name is passed only when it is not an IPv4 or IPv6 literal.
    if (!CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str()))
        sm_pxd_setarg(56, host.c_str());
    sm_pxd_setarg(49, "0");
    const std::string group = postureGroup(data);
    sm_pxd_setarg(50, group.c_str());
    // The library requires the server hash, whereas the stub treats it as optional.
    if (!data.hasServerCertHash()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to find SSL server certificate thumbprint");
        m_connectIfcData.setPxdErrorText("SSL certificate thumbprint unavailable.");
        return false;
    }
    const std::string serverHash = "sha1:" + data.getServerCertThumbprint();
    sm_pxd_setarg(53, serverHash.c_str());
    std::string clientHash;
    if (data.hasClientAuthCert()) {
        clientHash = "sha1:" + data.getClientAuthCert()->getCertThumbprint();
        sm_pxd_setarg(54, clientHash.c_str());
    }
    sm_pxd_setarg(48, "langselen");
    // The command carrying the token is held in SecureString, with the token appended separately.
    SecureString<std::string> command(clientProgramPath() + " -connect " + gatewayUrl + " -connectparam " +
                                      PxdTokenTag);
    command += data.m_pxdToken;
    if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON))
        command += " -protection probix";
    sm_pxd_setarg(51, command.c_str());
    const std::string startUrl = startPageUrl(data);
    if (!startUrl.empty())
        sm_pxd_setarg(52, startUrl.c_str());
    // The callback receives this as its context and casts it back to ConnectMgr.
    sm_pxd_setarg(45, this);
    sm_pxd_setarg(30, reinterpret_cast<const void*>(&ConnectMgr::handlePxdApiStateCB));

    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Performing PXD prelogin verification.");
    const int prelogin = sm_pxd_prelogin();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD prelogin verification finished with return code %d", prelogin);
    // -503 maps to the slow network text, and any other nonzero result to the generic prelogin
    // error.
    if (prelogin == -503) {
        m_connectIfcData.setPxdErrorText(kSlowNetworkText);
        return false;
    }
    if (prelogin != 0) {
        m_connectIfcData.setPxdErrorText("Probix PXD prelogin verification failed.");
        return false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Starting PXD system scan.");
    if (sm_pxd_run() != 0) {
        m_connectIfcData.setPxdErrorText("Probix failed to complete without errors.");
        return false;
    }
    return true;
}

bool ConnectMgr::doPXDStubLaunch(const std::string& path)
{
    if (path.empty()) {
        m_connectIfcData.setPxdErrorText("Invalid PXD stub path.");
        return false;
    }
    std::vector<StubItem> items;
    std::string protection;
    if (!buildStubItems(*this, items, protection)) {
        m_connectIfcData.setPxdErrorText("Probix command line did not build.");
        return false;
    }
    // The same arguments are joined into one text for the log, with ticket and token masked.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Command Line: %s",
                  masked(buildPXDStubCmdLine(), m_connectIfcData).c_str());

    // The stub is checked and run through one opened file: the shell reads
    // the descriptor the check read.
    COpenedSignedFile file;
    if (file.Open(path) != 0) {
        m_connectIfcData.setPxdErrorText("Failed to Launch the Probix PXD stub.");
        return false;
    }
    CProcessApi launcher;
    if (launcher.SetVerifyFileSignature(&file) != 0) {
        m_connectIfcData.setPxdErrorText(kVerifyFailedText);
        return false;
    }
    CProcessApi::ProcessAttributes attributes = SignedLaunchAttributes(file.GetFd(), 1, true);
    // Each item is one argument: values with blanks stay whole.
    const std::string scriptPath = file.GetProcPath();
    std::vector<const char*> args = {"/bin/sh", scriptPath.c_str()};
    for (const StubItem& item : items) {
        args.push_back(item.option.c_str());
        if (item.hasValue)
            args.push_back(item.value.c_str());
    }
    if (launcher.Launch(attributes, args) != 0) {
        m_connectIfcData.setPxdErrorText("Failed to Launch the Probix PXD stub.");
        return false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully launched the PXD Stub");
    // Starts at 1, so any path that does not set the exit code counts as a failure.
    unsigned int exitCode = 1;
    const unsigned long waited =
        launcher.WaitForProcess(attributes.processId, exitCode, nullptr, false, g_postureStubLimitMs);
    // On a wait failure or timeout, a stub still running is ended, and the exit code is forced to
    // 1, so a timeout is a failure.
    if (waited != 0) {
        if (launcher.IsRunning(attributes.processId) == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PXD Stub still running after %u ms; ending it",
                          g_postureStubLimitMs);
            launcher.Terminate(attributes.processId);
        }
        exitCode = 1;
    }
    if (exitCode != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PXD Stub terminated abnormally");
        m_connectIfcData.setPxdErrorText("Probix failed to complete without errors.");
        return false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Stub terminated normally");
    return true;
}

std::string ConnectMgr::buildPXDStubCmdLine()
{
    // The quoted text is built only for logging; a missing item leaves an empty string, so a
    // record without a client certificate logs two blanks between the server hash and -url.
    std::vector<StubItem> items;
    std::string protection;
    if (!buildStubItems(*this, items, protection))
        return std::string();
    auto item = [&](const char* option) -> std::string {
        for (const StubItem& i : items)
            if (i.option == option)
                return i.option + " \"" + i.value + "\"";
        return std::string();
    };
    std::string proxy;
    for (const StubItem& i : items)
        if (i.option == "-proxy")
            proxy = " -proxy \"" + i.value + "\"";
    return item("-ticket") + " " + item("-stub") + " " + item("-group") + " " + item("-server-certhash") + " " +
           item("-client-certhash") + " " + item("-url") + " " + item("-vpnclient") + protection + proxy + " " +
           "-langselen";
}

void ConnectMgr::freePxdApi(const std::string& reason)
{
    // The lock serializes frees; nothing happens unless the API was initialized, the library is
    // loaded and pxd_free was resolved.
    CManualLockGuard guard(m_pxdApiLock);
    if (!m_connectIfcData.isPxdApiInitialized() || sm_PXDMod == nullptr || sm_pxd_free == nullptr)
        return;
    if (reason.empty())
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Freeing PXD.");
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Freeing PXD: %s", reason.c_str());
    // The flag is cleared before pxd_free, so a second call does nothing.
    m_connectIfcData.clearPxdApiInitialized();
    sm_pxd_free();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Done freeing PXD.");
}

void ConnectMgr::handlePxdApiStateCB(void* context, pxd_state* state)
{
    if (context == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid argument: ptr null");
        return;
    }
    if (state == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid argument: state null");
        return;
    }
    ConnectMgr& manager = *static_cast<ConnectMgr*>(context);
    ConnectIfcData& data = manager.m_connectIfcData;
    const std::string text = state->message;
    // Kind 1 is logged as an error and stored, 2 and 4 are only logged, 16 is stored and shown
    // while the connection waits for posture, and other kinds are ignored.
    switch (state->messageKind) {
    case 1:
        CAppLog::LogMessage(MID_QVNAPI_W_PROBIX_ERROR, text.c_str());
        data.setProbixText(text);
        break;
    case 2:
        CAppLog::LogMessage(MID_QVNAPI_W_PROBIX_WARN, text.c_str());
        break;
    case 4:
        CAppLog::LogMessage(MID_QVNAPI_I_PROBIX_INFO, text.c_str());
        break;
    case 16:
        data.setProbixText(text);
        if (manager.m_pConnectIfc != nullptr && manager.m_pConnectIfc->m_bWaitingForPosture)
            postureNotice(manager.m_clientIfc, text);
        break;
    default:
        break;
    }
    // States 1 and 10 move SCANNING to SCAN_DONE, and any other state moves to SCANNING unless
    // SCAN_DONE is already set; states 5, 5, 1, 5 give SCANNING, SCANNING, SCAN_DONE, SCAN_DONE.
    if (state->state == 1 || state->state == 10) {
        if (data.getPXDApiState() == PXD_API_STATE_SCANNING)
            data.setPXDApiState(PXD_API_STATE_SCAN_DONE);
    } else if (data.getPXDApiState() != PXD_API_STATE_SCAN_DONE) {
        data.setPXDApiState(PXD_API_STATE_SCANNING);
    }
}

bool ConnectMgr::bypassPXDVerification()
{
    // Clearing before and after means only these two credentials go with the bypass, and none
    // remain on the record.
    m_connectIfcData.clearCredentialsMap();
    m_connectIfcData.addCredential("endpoint.feature", "\"failure\";");
    const std::string os = "\"MacOS\";";
    m_connectIfcData.addCredential("endpoint.os.version", os);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Bypass - adding OS version = %s", os.c_str());
    ConnectIfc* gateway = getConnectIfc();
    const long rc = gateway != nullptr ? gateway->doPXDBypass(m_connectIfcData) : CONNECTMGR_ERROR_UNEXPECTED;
    m_connectIfcData.clearCredentialsMap();
    return rc == 0;
}

std::string ConnectMgr::logAndRetreivePXDOrProbixErrorText()
{
    std::string taken;
    // Takes the PXD error text while the Probix text is still the default, otherwise the Probix
    // text, and resets whichever was taken so it is reported once.
    if (m_connectIfcData.getProbixText() == kDefaultErrorText) {
        taken = m_connectIfcData.getPxdErrorText();
        m_connectIfcData.resetPxdErrorText();
    } else {
        taken = m_connectIfcData.getProbixText();
        m_connectIfcData.resetProbixText();
    }
    CAppLog::LogMessage(MID_QVNAPI_E_POSTURE_ASSESSMENT_FAILED, taken.c_str());
    // The slow network text is returned unchanged; anything else gets the prefix.
    return taken == kSlowNetworkText ? taken : "Posture Assessment Failed: " + taken;
}

void ConnectMgr::Split(std::string& text, std::string& delimiters, std::vector<std::string>& pieces)
{
    std::string rest = text;
    // Consecutive delimiters add no empty pieces: "a,,b," with "," appends "a" and "b"; pieces is
    // appended to, not cleared.
    for (size_t at = rest.find_first_of(delimiters); at != std::string::npos; at = rest.find_first_of(delimiters)) {
        if (at > 0)
            pieces.push_back(rest.substr(0, at));
        rest.erase(0, at + 1);
    }
    if (!rest.empty())
        pieces.push_back(rest);
}
