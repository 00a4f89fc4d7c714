// Test helper: a temporary install root with the storage-path singleton
// pointed at it, and writers for client profile files in its profile folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "CStoragePath.h"
#include "OsVersion.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

class ProfileFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetTestPaths(m_root.path(), m_root / "home");
        ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(m_storagePath));
        m_profiles = m_root.path() + "/vpn/profile";
        ASSERT_TRUE(MakeSureDirectoryPathExists((m_profiles + "/mgmttun").c_str()));
    }
    void TearDown() override
    {
        if (m_storagePath != nullptr)
            m_storagePath->releaseInstance();
        CStoragePath::SetTestPaths("", "");
    }

    // Path of a file of the user profile folder.
    std::string profilePath(const std::string& name) const { return m_profiles + "/" + name; }
    // Writes a profile holding the given host entries and settings section.
    std::string writeProfile(const std::string& name, const std::string& hostEntries,
                             const std::string& clientInit = "")
    {
        std::string path = profilePath(name);
        TempFolder::write(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuarnVpnProfile>"
                                "<ClientInitialization>" + clientInit + "</ClientInitialization>"
                                "<ServerList>" + hostEntries + "</ServerList></QuarnVpnProfile>\n");
        return path;
    }
    static std::string host(const std::string& name, const std::string& address = "",
                            const std::string& extra = "")
    {
        std::string entry = "<HostEntry>";
        if (!name.empty())
            entry += "<HostName>" + name + "</HostName>";
        if (!address.empty())
            entry += "<HostAddress>" + address + "</HostAddress>";
        return entry + extra + "</HostEntry>";
    }
    // Moves a file's modification time by the given number of seconds.
    static void touch(const std::string& path, long seconds)
    {
        struct stat info;
        ASSERT_EQ(0, stat(path.c_str(), &info));
        struct utimbuf times;
        times.actime = info.st_atime;
        times.modtime = info.st_mtime + seconds;
        ASSERT_EQ(0, utime(path.c_str(), &times));
    }

    LogRecorder m_log;
    TempFolder m_root;
    std::string m_profiles;
    CStoragePath* m_storagePath = nullptr;
};
