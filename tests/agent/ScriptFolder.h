// Test helper for the script tests: a temporary install root with the VPN
// data folder's "script" folder, tiny shell scripts written into it, and
// bounded waits for what the scripts leave behind.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/Eventually.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

class ScriptFolder {
public:
    ScriptFolder()
    {
        mkdir((m_root.path() + "/vpn").c_str(), 0755);
        mkdir(dir().c_str(), 0755);
    }

    const std::string& root() const { return m_root.path(); }
    std::string dir() const { return m_root.path() + "/vpn/script"; }
    std::string path(const std::string& name) const { return dir() + "/" + name; }

    // Writes "#!/bin/sh" and the body as an executable (or plain) file.
    void writeScript(const std::string& name, const std::string& body, bool executable = true) const
    {
        TempFolder::write(path(name), "#!/bin/sh\n" + body + "\n");
        chmod(path(name).c_str(), executable ? 0755 : 0644);
    }

    // Polls up to limitMs for the condition.
    static bool waitFor(const std::function<bool()>& condition, int limitMs = 5000)
    {
        return eventually(condition, std::chrono::milliseconds(limitMs), std::chrono::milliseconds(10));
    }
    static bool waitForLog(const LogRecorder& log, const std::string& fragment, int limitMs = 5000)
    {
        return waitFor([&] { return log.contains(fragment); }, limitMs);
    }
    // The process id a script wrote with pidScript, 0 when none yet.
    int readPid(const std::string& name) const
    {
        std::string text = TempFolder::read(path(name));
        return text.empty() ? 0 : std::stoi(text);
    }
    // A body that writes its process id to pidFile (atomically) and then
    // sleeps as the same process.
    static std::string pidScript(const std::string& pidFile)
    {
        return "echo $$ > " + pidFile + ".tmp\n/bin/mv " + pidFile + ".tmp " + pidFile + "\nexec /bin/sleep 30";
    }

private:
    TempFolder m_root;
};
