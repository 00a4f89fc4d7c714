// A fixture for the tests of the PEM stores: a temporary root whose "opt"
// and "home" folders are the install root and home folder, with the stores'
// certificate folders and the user's CA folder made, for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CStoragePath.h"
#include "support/TempFolder.h"

class CertFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetTestPaths(m_root / "opt", m_root / "home");
        for (const char* folder : {"home", "home/.quarn", "home/.quarn/certificates", "home/.quarn/certificates/ca",
                                   "opt", "opt/.quarn", "opt/.quarn/certificates"}) {
            mkdir((m_root / folder).c_str(), 0700);
        }
    }
    void TearDown() override { CStoragePath::SetTestPaths("", ""); }

    // The user's CA folder, whose certificates the user store trusts.
    std::string caFolder() const { return m_root / "home/.quarn/certificates/ca"; }

    TempFolder m_root;
};
