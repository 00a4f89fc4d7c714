/*
 * Opens an http or https address by starting the system's open command as a detached child,
 * through the test launcher when one is set, else through a process-wide launcher built on first
 * use. The command's folder and file come from getBrowserPathAndFile.
 */
#include "BrowserApi.h"

#include <atomic>

#include "CAppLog.h"
#include "CProcessApi.h"
#include "ReturnCodes.h"
#include "open_command.h"

namespace {

CProcessApi& ownLauncher()
{
    static CProcessApi launcher;
    return launcher;
}

// Atomic, so the seam can be set while another thread launches; null selects ownLauncher().
std::atomic<CProcessApi*> g_testLauncher{nullptr};

const std::string& browserCommandDirectory()
{
    static const std::string directory = OPEN_COMMAND_DIR;
    return directory;
}

}  // namespace

unsigned long getBrowserPathAndFile(bool, std::string& directory, std::string& file)
{
    directory = browserCommandDirectory();
    file = OPEN_COMMAND_FILE;
    return 0;
}

unsigned long BrowserApiLaunchDefault(bool runAsUser, const std::string& userName, const char*,
                                      const char* address)
{
    // Only web addresses reach the command: other schemes would open local
    // files or programs, and a leading "-" would be read as an option.
    if (!open_command_accepts(address)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The address to open in the browser is not an http or https address.");
        return BROWSER_API_ERROR_BAD_PARAMETER;
    }
    std::string directory;
    std::string file;
    getBrowserPathAndFile(runAsUser, directory, file);

    CProcessApi::ProcessAttributes attributes;
    attributes.runAsUser = runAsUser;
    // These pointers borrow from userName and the local directory, which stay alive until Launch
    // returns.
    attributes.userName = runAsUser ? userName.c_str() : nullptr;
    attributes.executableDir = directory.c_str();
    attributes.workingDir = directory.c_str();
    attributes.detach = true;

    // Loaded once, so a concurrent BrowserApiSetLauncher cannot switch launchers between the null
    // check and the call.
    CProcessApi* launcher = g_testLauncher.load();
    if (launcher == nullptr) {
        launcher = &ownLauncher();
    }
    unsigned long rc = launcher->Launch(attributes, file.c_str(), address, nullptr);
    // The launcher's own code is only logged; callers see
    // BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED.
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "Failed to open the default browser.", static_cast<unsigned int>(rc));
        return BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED;
    }
    return 0;
}

void BrowserApiSetLauncher(CProcessApi* launcher)
{
    g_testLauncher = launcher;
}
