/*
 * Registers one gtest global environment during static initialization. Before any test it creates
 * two temporary folders and points the storage paths and agent port at them. At the end it clears
 * the paths before deleting the folders. restoreApiTestPaths reapplies the same settings through
 * the shared environment pointer.
 */
#include "support/ApiTestPaths.h"

#include <gtest/gtest.h>

#include <memory>

#include "ApiIpc.h"
#include "CStoragePath.h"
#include "support/TempFolder.h"

namespace {

class ApiTestPathsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root.reset(new TempFolder());
        m_home.reset(new TempFolder());
        restore();
    }
    void TearDown() override
    {
        // The paths are cleared before the folders are deleted, so they never name a folder that
        // is gone.
        CStoragePath::SetTestPaths("", "");
        m_root.reset();
        m_home.reset();
    }
    void restore()
    {
        CStoragePath::SetTestPaths(m_root->path(), m_home->path());
        // Port 1 is never the agent: an attach there fails at once.
        ApiIpc::SetAgentPortForTest(1);
    }

private:
    std::unique_ptr<TempFolder> m_root;
    std::unique_ptr<TempFolder> m_home;
};

// gtest takes ownership and returns the same pointer, which keeps the downcast valid.
ApiTestPathsEnvironment* const g_environment = static_cast<ApiTestPathsEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new ApiTestPathsEnvironment()));

}  // namespace

void restoreApiTestPaths()
{
    g_environment->restore();
}
