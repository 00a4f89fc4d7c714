// Test fixture for the preference files: a temporary install root and home
// folder behind the storage path, and the paths of both files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CInstanceSmartPtr.h"
#include "CStoragePath.h"
#include "UserPreferences.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

class PreferenceFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test paths are set before the singleton is created, so the storage path resolves
        // inside the two temporary folders.
        CStoragePath::SetTestPaths(m_root.path(), m_home.path());
        CStoragePath* storagePath = nullptr;
        // CreateSingletonInstance fills the pointer, and the smart pointer then holds it for the
        // length of the test.
        ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(storagePath));
        m_storagePath.reset(storagePath);
    }
    void TearDown() override
    {
        // The storage path is released before the test paths are cleared, the reverse of the order
        // in SetUp.
        m_storagePath.reset();
        CStoragePath::SetTestPaths("", "");
    }

    // The user file sits in .vpn under home, the legacy file has the same name directly in home,
    // and the global file lives in the root's vpn folder.
    std::string userFolder() const { return m_home / ".vpn"; }
    std::string userFile() const { return userFolder() + "/.tivarel"; }
    std::string legacyUserFile() const { return m_home / ".tivarel"; }
    std::string globalFile() const { return m_root / "vpn/.tivarel_global"; }

    // Writes a file of the given body below the root element.
    static void writePreferences(const std::string& path, const std::string& body)
    {
        // Everything before the last '/' is the folder; mkdir -p makes the whole chain and does
        // nothing if it already exists.
        const std::string folder = path.substr(0, path.rfind('/'));
        std::system(("mkdir -p '" + folder + "'").c_str());
        TempFolder::write(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TivarelPreferences>\n" + body +
                                    "\n</TivarelPreferences>\n");
    }

    std::unique_ptr<UserPreferences> open(PreferenceScope scope = PreferenceScopeUser,
                                          std::vector<bool> restrictions = std::vector<bool>(6, false))
    {
        return std::unique_ptr<UserPreferences>(new UserPreferences(scope, restrictions, ""));
    }

    static std::vector<bool> restrictOnly(RestrictPrefCachingOption option)
    {
        // One flag per restriction option, six in all. The option's value is used as the index, so
        // it must be below 6.
        std::vector<bool> flags(6, false);
        flags[option] = true;
        return flags;
    }

    // Members are built in declaration order, so the recorder exists before the folders.
    // m_storagePath, declared last, is destroyed first, while its folders still exist.
    LogRecorder m_log;
    TempFolder m_root;
    TempFolder m_home;
    CInstanceSmartPtr<CStoragePath> m_storagePath;
};
