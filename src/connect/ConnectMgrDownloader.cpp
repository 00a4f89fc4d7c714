// The downloader: after authentication it brings the installation up to date
// with the gateway. Either the installed copy (when current) or a script
// fetched from the gateway runs, checked against this system's signer
// through the opened file it is run from, and waited for within a limit.
// Its arguments reach it through the agent (processDnldrArgsRequest).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CAppLog.h"
#include "CCEvent.h"
#include "CCertificateInfoTlv.h"
#include "CConfigCookie.h"
#include "CDnldrArgsTlv.h"
#include "CInstanceSmartPtr.h"
#include "CIPAddr.h"
#include "CIpcMessage.h"
#include "COpenedSignedFile.h"
#include "CProcessApi.h"
#include "CStoragePath.h"
#include "CertObj.h"
#include "ConnectMgr.h"
#include "ConnectMgrComponents.h"
#include "PreferenceBase.h"
#include "PreferenceMgr.h"
#include "PreferenceTypes.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "Version.h"

namespace {

using namespace ConnectMgrComponents;

// The installed downloader in the binaries folder, with its detached signature beside it.
const char kInstalledDownloader[] = "vlmdownloader";

// Removes every trailing CR and LF, so "4.2.1\r\n" becomes "4.2.1"; an empty string, or one made
// only of line ends, ends up empty.
void trimLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

// The first line of the installed version file, line end removed; empty
// when it cannot be read.
std::string installedDownloaderVersion()
{
    // The storage-path instance is held only long enough to read the main path and is released
    // before the file is opened; without an instance the version is treated as unknown.
    CStoragePath* paths = CStoragePath::acquireInstance();
    if (paths == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::acquireInstance", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    const std::string path = paths->GetMainPath() + "update.txt";
    paths->releaseInstance();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A missing or unreadable file and an empty file both give an empty version, which makes
    // useCachedDownloader fall back to fetching from the gateway.
    if (!in || !std::getline(in, line))
        return std::string();
    trimLineEnds(line);
    return line;
}

// Waits for the downloader within its limit; the cancel-wait event ends the
// wait early. A downloader still running at the limit is ended.
unsigned long waitForDownloader(ConnectMgr& manager, CProcessApi& launcher, int pid, unsigned int& exitCode)
{
    // A fresh cancel event is made for each wait, so a setCancelWaitEvent call from another thread
    // reaches only the wait in progress; it is deleted straight after the wait, before any later
    // wait makes a new one.
    CCEvent* cancel = manager.getCancelWaitEvent();
    unsigned long rc = launcher.WaitForProcess(pid, exitCode, cancel, false, g_downloaderLimitMs);
    manager.deleteCancelWaitEvent();
    // The child is ended only when the wait timed out and IsRunning still reports it as running
    // (0); any other wait failure is passed back without ending it.
    if (rc == PROCESS_API_ERROR_WAIT_TIMEOUT && launcher.IsRunning(pid) == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Downloader still running after %u ms; ending it, pid: %d",
                      g_downloaderLimitMs, pid);
        launcher.Terminate(pid);
    }
    return rc;
}

}  // namespace

long ConnectMgr::launchDownloader()
{
    // Exit code 0 from the installed copy means the update is done; 2 asks for a new downloader
    // and falls through to the gateway's script; any other code, including the 1 returned when the
    // installed copy could not even be started, is a failure with no fallback.
    if (useCachedDownloader()) {
        const unsigned int exitCode = launchCachedDownloader();
        if (exitCode == 0)
            return 0;
        if (exitCode != 2)
            return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // This is the same condition under which useCachedDownloader always picks the installed copy:
    // no base package URI means the gateway has no script to offer.
    if (!m_connectIfcData.m_aggAuthFlag.empty() && m_connectIfcData.m_basePackageUri.empty())
        return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
    unsigned int exitCode = 1;
    const long rc = launchRemoteDownloader(exitCode);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchRemoteDownloader", rc);
    return rc;
}

bool ConnectMgr::useCachedDownloader()
{
    ConnectIfcData& data = m_connectIfcData;
    // No base package URI while the aggregate-auth flag is set: there is nothing to fetch, so the
    // installed copy is the only choice.
    if (!data.m_aggAuthFlag.empty() && data.m_basePackageUri.empty())
        return true;
    std::string available;
    // The gateway is asked for the update file only when the connection data holds no available
    // version yet; a failed request returns false, so the gateway's script is tried.
    if (data.hasAvailableVersion()) {
        available = data.getAvailableVersion();
    } else {
        ConnectIfc* gateway = getConnectIfc();
        const long rc = gateway != nullptr ? gateway->getUpdateFileContent(data) : CONNECTMGR_ERROR_UNEXPECTED;
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::getUpdateFileContent", rc);
            return false;
        }
        const std::string& text = data.getResponseString();
        // Only the text before the first NUL counts; when there is none, find gives npos and the
        // whole response is kept.
        available = text.substr(0, text.find('\0'));
    }
    {
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        std::string autoUpdate;
        // A missing preference instance or a failed read only logs a warning and the version
        // comparison decides; only an explicit disabled value forces the installed copy.
        if (!preferences) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else if (const unsigned long rc = preferences->getPreferenceValue(AutoUpdate, autoUpdate)) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreferenceValue", rc);
        } else if (autoUpdate == PreferenceBase::PreferenceDisabled) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Updates are switched off; the installed downloader runs.");
            return true;
        }
    }
    trimLineEnds(available);
    if (available.empty())
        return false;
    const std::string installed = installedDownloaderVersion();
    if (installed.empty())
        return false;
    // The installed copy runs when the gateway's version is not newer. For example, available
    // "4.10.1" against installed "4.10.2" compares below zero and the installed copy runs;
    // available "4.10.3" compares above zero and the gateway's script is fetched.
    return Version(available, ".,").compare(Version(installed, ".,")) <= 0;
}

unsigned int ConnectMgr::launchCachedDownloader()
{
    // Every failure before the child's own exit code is known returns 1, which launchDownloader
    // treats as a failure rather than a request for a new downloader.
    unsigned int exitCode = 1;
    std::string path;
    {
        CStoragePath* paths = CStoragePath::acquireInstance();
        if (paths == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::acquireInstance", CSTORAGEPATH_ERROR_NO_INSTANCE);
            return exitCode;
        }
        path = paths->GetBinariesPath() + kInstalledDownloader;
        paths->releaseInstance();
    }
    struct stat info;
    // The installed file has to exist before anything else is prepared; the stat result is used
    // only as that check.
    if (stat(path.c_str(), &info) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "stat %s failed: %s", path.c_str(), strerror(errno));
        return exitCode;
    }
    // true adds the "-cd" flag that marks this as the cached run.
    const std::string command = buildDownloaderCmdLine(true);
    if (command.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The downloader command line is empty.");
        return exitCode;
    }
    // Checked and run through one opened file.
    COpenedSignedFile program;
    if (program.Open(path) != 0)
        return exitCode;
    CProcessApi launcher;
    // The launcher is tied to the opened file, so the signature is checked on the same file the
    // child is started from.
    unsigned long rc = launcher.SetVerifyFileSignature(&program);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProcessApi::SetVerifyFileSignature", rc);
        return exitCode;
    }
    // Argument 0, the program path, names the checked file; scripts are the only ones that also
    // accept the organisation as signer name, so false here.
    CProcessApi::ProcessAttributes attributes = SignedLaunchAttributes(program.GetFd(), 0, false);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching Cached Downloader:\npath: '%s'\ncmd:  '%s'", path.c_str(),
                  command.c_str());
    const std::string programPath = program.GetProcPath();
    // The child gets two arguments: the opened file's process path and the quoted command line.
    rc = launcher.Launch(attributes, {programPath.c_str(), command.c_str()});
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "Failed to launch the cached downloader", rc);
        return exitCode;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully launched the cached downloader");
    rc = waitForDownloader(*this, launcher, attributes.processId, exitCode);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CProcessApi::WaitForProcess", rc,
                       "Failure in waiting for cached downloader, pid: %d", attributes.processId);
        // A failed wait is reported as exit code 1, so an interrupted or timed-out cached run
        // never leads on to the gateway's script.
        exitCode = 1;
    }
    if (exitCode == 0)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Cached Downloader terminated normally");
    else if (exitCode == 2)
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Cached Downloader terminated - get new Downloader");
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cached Downloader terminated abnormally");
    return exitCode;
}

long ConnectMgr::launchRemoteDownloader(unsigned int& exitCode)
{
    // Set first so every early return leaves the caller with a non-zero exit code.
    exitCode = 1;
    {
        CStoragePath* paths = CStoragePath::acquireInstance();
        if (paths == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::acquireInstance", CSTORAGEPATH_ERROR_NO_INSTANCE);
            return CSTORAGEPATH_ERROR_NO_INSTANCE;
        }
        paths->releaseInstance();
    }
    ConnectIfc* gateway = getConnectIfc();
    if (gateway == nullptr)
        return CONNECTMGR_ERROR_UNEXPECTED;
    // A gateway that refuses plain HTTP makes the fetch fail before any temporary folder is
    // created.
    if (gateway->m_bHttpNotAllowed)
        return CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED;
    // mkdtemp replaces the XXXXXX in place, so afterwards folder holds the created folder's path,
    // which cleanUp relies on.
    char folder[] = "/tmp/vpnXXXXXX";
    if (mkdtemp(folder) == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "mkdtemp failed: %s", strerror(errno));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string script = std::string(folder) + "/" + ConnectIfc::kDownloaderScriptName;
    // The gateway's fetch writes the script to this path in the new folder.
    m_connectIfcData.setDestFilePath(script);
    // Whatever happens from here on, the script and its folder go.
    auto cleanUp = [&]() {
        unlink(script.c_str());
        rmdir(folder);
    };
    long rc = gateway->getDownloader(m_connectIfcData);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::getDownloader", rc);
        cleanUp();
        return rc;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully downloaded the downloader.");
    // false: no "-cd" flag for the gateway's script.
    const std::string command = buildDownloaderCmdLine(false);
    if (command.empty()) {
        // Nothing ran: that is no successful update.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The downloader command line is empty.");
        cleanUp();
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    COpenedSignedFile file;
    if ((rc = static_cast<long>(file.Open(script))) != 0) {
        cleanUp();
        return rc;
    }
    CProcessApi launcher;
    if ((rc = static_cast<long>(launcher.SetVerifyFileSignature(&file))) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProcessApi::SetVerifyFileSignature", rc);
        cleanUp();
        return rc;
    }
    // Argument 1 is the script path, since argument 0 is the shell; the organisation is accepted
    // as the second signer name for scripts.
    CProcessApi::ProcessAttributes attributes = SignedLaunchAttributes(file.GetFd(), 1, true);
    // The gateway's script never gets more rights than the user: a process
    // running set-user-id root starts it as the real user.
    std::string realUser;
    // Only the set-user-id case (effective root, real user not root) is changed; a process that is
    // really root, or not root at all, launches with its own ids.
    if (geteuid() == 0 && getuid() != 0) {
        std::vector<char> buffer(16384);
        struct passwd entry = {};
        struct passwd* found = nullptr;
        // A fixed 16 KiB buffer is used; a lookup error, including an entry too large for it, or
        // no account for the id, refuses the launch instead of running the script as root.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No account for user id %u; the downloader is not run.",
                          static_cast<unsigned int>(getuid()));
            cleanUp();
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        // userName points into realUser, which is declared outside the if so it stays alive until
        // Launch has used it.
        realUser = found->pw_name;
        attributes.runAsUser = true;
        attributes.userName = realUser.c_str();
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching Remote Downloader:\npath: '%s'\ncmd:  '%s'", script.c_str(),
                  command.c_str());
    const std::string scriptPath = file.GetProcPath();
    // The shell runs the script through the opened file's process path, so the file that was
    // checked is the one that runs.
    rc = static_cast<long>(launcher.Launch(attributes, {"/bin/sh", scriptPath.c_str(), command.c_str()}));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "Failed to launch the downloader.", rc);
        cleanUp();
        return rc;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully launched the downloader.");
    const unsigned long waited = waitForDownloader(*this, launcher, attributes.processId, exitCode);
    // An interrupted wait and any other wait error are both passed back as the wait's own code; a
    // completed wait with a non-zero exit becomes the abnormal-exit error.
    if (waited == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Downloader wait interrupted.");
        rc = static_cast<long>(waited);
    } else if (waited != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "Failure in waiting for downloader.", waited);
        rc = static_cast<long>(waited);
    } else if (exitCode != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Downloader terminated abnormally");
        rc = CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT;
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader terminated normally.");
        rc = 0;
    }
    cleanUp();
    return rc;
}

std::string ConnectMgr::buildDownloaderCmdLine(bool cachedDownloader)
{
    ConnectIfcData& data = m_connectIfcData;
    // Without a URL or an auth cookie there is no command line; a config cookie is also needed,
    // but only when the aggregate-auth flag is empty.
    if (data.getURL().empty() || !data.hasAuthCookie() || (data.m_aggAuthFlag.empty() && !data.hasConfigCookie()))
        return std::string();
    // The whole command is one double-quoted, tab-separated argument; for an invoked-by code of 5
    // the cached run gets "\"-ipc\t5\t-cd\"" and the gateway's script "\"-ipc\t5\"".
    std::string command = "\"-ipc\t" + getInvokedByCode();
    if (cachedDownloader)
        command += "\t-cd";
    return command + "\"";
}

CCEvent* ConnectMgr::getCancelWaitEvent()
{
    CManualLockGuard guard(m_stateLock);
    // Any earlier event is removed first, so at most one cancel event exists at a time.
    deleteCancelWaitEvent();
    long rc = 0;
    m_pCancelWaitEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, nullptr);
    // When the event could not be created it is deleted and null is returned; the wait then runs
    // without a cancel event.
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        deleteCancelWaitEvent();
    }
    return m_pCancelWaitEvent;
}

void ConnectMgr::deleteCancelWaitEvent()
{
    CManualLockGuard guard(m_stateLock);
    delete m_pCancelWaitEvent;
    m_pCancelWaitEvent = nullptr;
}

void ConnectMgr::setCancelWaitEvent()
{
    CManualLockGuard guard(m_stateLock);
    // With no wait in progress there is no event and the call does nothing.
    if (m_pCancelWaitEvent != nullptr)
        m_pCancelWaitEvent->SetEvent();
}

long ConnectMgr::processDnldrArgsRequest(const CIpcMessage&)
{
    long rc = 0;
    CDnldrArgsTlv args(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::CDnldrArgsTlv", rc);
        return rc;
    }
// Each setter's failure is logged under the given name and ends the request at once, so no partial
// argument set is ever sent.
#define VLM_SET_ARG(call, name)                                   \
    if ((rc = (call)) != 0) {                                     \
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, name, rc);          \
        return rc;                                                \
    }
    ConnectIfcData& data = m_connectIfcData;
    const std::string configXml = m_aggAuth.getConfigStr();
    // The argument set depends on how authentication went: aggregate-auth configuration first,
    // otherwise connection type 3 or 2; any other type is refused.
    if (!configXml.empty()) {
        VLM_SET_ARG(args.SetConfigXml(configXml), "CDnldrArgsTlv::SetConfigXml");
        VLM_SET_ARG(args.SetSessionToken(m_aggAuth.getSessionToken()), "CDnldrArgsTlv::SetSessionToken");
        VLM_SET_ARG(args.SetSessionID(m_aggAuth.getSessionId()), "CDnldrArgsTlv::SetSessionID");
        ConnectIfc* gateway = getConnectIfc();
        const std::string gatewayUrl = gateway != nullptr ? gateway->getBaseURLFromAggConfig(data) : std::string();
        VLM_SET_ARG(args.SetGatewayURL(gatewayUrl), "CDnldrArgsTlv::SetGatewayURL");
        VLM_SET_ARG(args.SetOperatingMode(static_cast<DnldrOperatingMode>(0)), "CDnldrArgsTlv::SetOperatingMode");
        if (!data.m_ssoLogoutUrl.empty() && data.isSsoBrowserModeExternal()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "set external logout url into dnldrArgsTlv %s",
                          data.m_ssoLogoutUrl.c_str());
            VLM_SET_ARG(args.SetExternalSSOLogoutUrl(data.m_ssoLogoutUrl), "CDnldrArgsTlv::SetExternalSSOLogoutUrl");
        }
        VLM_SET_ARG(args.SetAlternativeProfileName(m_alternativeProfileName),
                    "CDnldrArgsTlv::SetAlternativeProfileName");
    } else if (m_connectionType == 3) {
        VLM_SET_ARG(args.SetSessionToken(m_ikeConnectionInfo.authToken), "CDnldrArgsTlv::SetSessionToken");
        VLM_SET_ARG(args.SetProfileURI(m_ikeConnectionInfo.profileUri), "CDnldrArgsTlv::SetProfileURI");
        VLM_SET_ARG(args.SetProfileHash(m_ikeConnectionInfo.profileHash), "CDnldrArgsTlv::SetProfileHash");
        VLM_SET_ARG(args.SetGatewayURL(data.getURL()), "CDnldrArgsTlv::SetGatewayURL");
        VLM_SET_ARG(args.SetOperatingMode(static_cast<DnldrOperatingMode>(1)), "CDnldrArgsTlv::SetOperatingMode");
    } else if (m_connectionType == 2) {
        VLM_SET_ARG(args.SetSessionToken(data.getAuthCookie()), "CDnldrArgsTlv::SetSessionToken");
        VLM_SET_ARG(args.SetGatewayURL(data.getURL()), "CDnldrArgsTlv::SetGatewayURL");
        CConfigCookie cookie;
        // The base URI, server certificate hash, optional modules, profile and localisation values
        // below all come from the parsed config cookie, so a parse failure stops the request
        // before any of them is set.
        VLM_SET_ARG(static_cast<long>(cookie.ParseConfigCookie(data.getConfigCookie())),
                    "CConfigCookie::ParseConfigCookie");
        VLM_SET_ARG(args.SetBaseURI(cookie.GetCfgCookieValue(QVN_CFG_COOKIE_BU)), "CDnldrArgsTlv::SetBaseURI");
        VLM_SET_ARG(args.SetServerCertHash(cookie.GetCfgCookieValue(QVN_CFG_COOKIE_SH)),
                    "CDnldrArgsTlv::SetServerCertHash");
        VLM_SET_ARG(args.SetOptionalModules(cookie.GetCfgCookieValue(QVN_CFG_COOKIE_M)),
                    "CDnldrArgsTlv::SetOptionalModules");
        VLM_SET_ARG(args.SetProfileURI(cookie.GetCfgCookieValue(QVN_CFG_COOKIE_FU)), "CDnldrArgsTlv::SetProfileURI");
        VLM_SET_ARG(args.SetProfileHash(cookie.GetCfgCookieValue(QVN_CFG_COOKIE_FH)),
                    "CDnldrArgsTlv::SetProfileHash");
        VLM_SET_ARG(args.SetL10nURI(cookie.GetCfgCookieValue(QVN_CFG_COOKIE_LU)), "CDnldrArgsTlv::SetL10nURI");
        VLM_SET_ARG(args.SetOperatingMode(static_cast<DnldrOperatingMode>(1)), "CDnldrArgsTlv::SetOperatingMode");
    } else {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_UNEXPECTED);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }

    // A zero address is sent as an empty string.
    std::string primary = data.m_primaryIPAddress.isZero() ? std::string() : data.m_primaryIPAddress.getIPAddrStr();
    std::string secondary =
        data.m_secondaryIPAddress.isZero() ? std::string() : data.m_secondaryIPAddress.getIPAddrStr();
    if (!data.m_bUsePrimaryIPAddress)
        primary.swap(secondary);
    VLM_SET_ARG(args.SetGatewayPrimaryIPAddress(primary), "CDnldrArgsTlv::SetGatewayPrimaryIPAddress");
    VLM_SET_ARG(args.SetGatewaySecondaryIPAddress(secondary), "CDnldrArgsTlv::SetGatewaySecondaryIPAddress");

    const STATE state = m_agentIfc.getCurrentState();
    // Arguments are sent only while connecting, disconnected or authenticating; any other tunnel
    // state is an error.
    if (state != STATE_CONNECTING && state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_UNEXPECTED,
                       "Unexpected tunnel state %u", static_cast<unsigned int>(state));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    VLM_SET_ARG(args.SetTunnelState(state), "CDnldrArgsTlv::SetTunnelState");
    VLM_SET_ARG(args.SetConnectionType(data.m_protocolType), "CDnldrArgsTlv::SetConnectionType");

    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Determine proxy: %s", data.getDetermineProxy() ? "true" : "false");
    rc = args.SetDetermineProxy(data.getDetermineProxy());
    // A missing attribute is tolerated for the two proxy values; any other failure ends the
    // request.
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetDetermineProxy", rc);
        return rc;
    }
    rc = args.SetProxyString(data.getCachedProxyString());
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::SetProxyString", rc);
        return rc;
    }
    if (data.hasProxy())
        VLM_SET_ARG(data.getProxy()->transferToDnldrArgsTlv(args), "ProxyIfc::transferToDnldrArgsTlv");

    if (data.hasClientAuthCert()) {
        CCertificateInfoTlv info;
        VLM_SET_ARG(static_cast<long>(data.getClientAuthCert()->GetCertificateInfo(info, true)),
                    "CertObj::GetCertificateInfo");
        VLM_SET_ARG(args.SetCertificateInfo(info), "CDnldrArgsTlv::SetCertificateInfo");
    }
    if (data.m_bMultiCertRequested && data.hasAggAuthClientCert()) {
        CCertificateInfoTlv info;
        VLM_SET_ARG(static_cast<long>(data.getAggAuthClientCert()->GetCertificateInfo(info, false)),
                    "CertObj::GetCertificateInfo");
        VLM_SET_ARG(args.SetAggAuthCertificateInfo(info), "CDnldrArgsTlv::SetAggAuthCertificateInfo");
    }
    VLM_SET_ARG(args.SetSGFriendlyHostName(getConnectHost()), "CDnldrArgsTlv::SetSGFriendlyHostName");
#undef VLM_SET_ARG

    CIpcMessage* message = nullptr;
    // A success code with no message is also treated as a failure, reported as unexpected.
    if ((rc = args.getIpcMessage(message)) != 0 || message == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV::getIpcMessage", rc);
        return rc != 0 ? rc : static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED);
    }
    rc = m_agentIfc.SendIpcMessageToAgent(*message);
    // The message is destroyed whether or not the send succeeded.
    message->destroyIpcMessage();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::sendIpcMessageToAgent", rc);
        return rc;
    }
    return 0;
}
