// Opens a web address in the user's default browser through the system's
// "open" command, started as a detached child.
#pragma once

#include <string>

class CProcessApi;

// Runs the open command for address, as userName when runAsUser is set.
// The unused text is kept for other platforms. 0 once the command was
// started (whether it finds a browser is not reported);
// BROWSER_API_ERROR_BAD_PARAMETER for an address that is not http or https;
// BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED (logged) when it cannot be started.
unsigned long BrowserApiLaunchDefault(bool runAsUser, const std::string& userName, const char* unused,
                                      const char* address);

// Fills the folder and file name of the open command; always 0.
unsigned long getBrowserPathAndFile(bool unused, std::string& directory, std::string& file);

// Test seam: launches go through launcher instead of the process's own
// (null restores it). The launcher is not owned.
void BrowserApiSetLauncher(CProcessApi* launcher);
