/*
 * Checks that the bypass-localization policy reader fails while no policy manager instance exists
 * and succeeds while one does. When the policy file is absent, the reader reports the default
 * value. When the file has been loaded, it passes the loaded setting through. In every case the
 * reader must give back its own acquisition of the manager, so the count stays at the one held by
 * the test.
 */
#include <gtest/gtest.h>

#include "CInstanceSmartPtr.h"
#include "CStoragePath.h"
#include "MsgCatalogPolicySource.h"
#include "ReturnCodes.h"
#include "XmlLocalTQPolMgr.h"
#include "support/TempFolder.h"

TEST(MsgCatalogPolicySource, ReadsThePolicyWhileAManagerExists)
{
    // Starts true so that the later check for false proves the reader overwrote it.
    bool bypass = true;
    EXPECT_FALSE(MsgCatalogPolicySource::ReadBypassDefaultLocalization(bypass));

    XmlLocalTQPolMgr* manager = nullptr;
    ASSERT_EQ(0u, XmlLocalTQPolMgr::createSingletonInstance(manager));
    ASSERT_NE(nullptr, manager);
    // A non-null sentinel, so the check after the refused second creation shows that the call
    // resets the out pointer to null.
    XmlLocalTQPolMgr* second = reinterpret_cast<XmlLocalTQPolMgr*>(1);
    EXPECT_EQ(XMLLOCALTQPOLMGR_ERROR_ALREADY_INITIALIZED, XmlLocalTQPolMgr::createSingletonInstance(second));
    EXPECT_EQ(nullptr, second);

    EXPECT_TRUE(MsgCatalogPolicySource::ReadBypassDefaultLocalization(bypass));
    EXPECT_FALSE(bypass);  // the default of a machine without a policy file
    EXPECT_EQ(1u, XmlLocalTQPolMgr::GetAcquisitionCount());  // the reader gave its acquisition back

    // Releasing the only remaining acquisition brings the count to zero, after which
    // acquireInstance finds no manager and returns null.
    manager->releaseInstance();
    EXPECT_EQ(0u, XmlLocalTQPolMgr::GetAcquisitionCount());
    EXPECT_EQ(nullptr, XmlLocalTQPolMgr::acquireInstance());
}

TEST(MsgCatalogPolicySource, PassesTheLoadedBypassSetting)
{
    TempFolder root;
    // Points both test storage paths at the temporary folder, so the policy file written below is
    // the one the manager loads.
    CStoragePath::SetTestPaths(root.path(), root.path());
    CStoragePath* storagePath = nullptr;
    ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(storagePath));
    CInstanceSmartPtr<CStoragePath> storageHolder(storagePath);
    TempFolder::write(root / "TivarelLocalPolicy.xml",
                      "<TivarelLocalPolicy><BypassDefaultLocalization>true</BypassDefaultLocalization></TivarelLocalPolicy>");

    XmlLocalTQPolMgr* created = nullptr;
    ASSERT_EQ(0u, XmlLocalTQPolMgr::createSingletonInstance(created));
    CInstanceSmartPtr<XmlLocalTQPolMgr> manager(created);
    ASSERT_EQ(0u, manager->LoadLocalTivarelPolicy());

    // Starts false so that a true result proves the loaded value was copied out.
    bool bypass = false;
    EXPECT_TRUE(MsgCatalogPolicySource::ReadBypassDefaultLocalization(bypass));
    EXPECT_TRUE(bypass);
    EXPECT_EQ(1u, XmlLocalTQPolMgr::GetAcquisitionCount());

    // The manager is released before the storage path it was created over, and the test paths are
    // then cleared so later tests do not see this folder.
    manager.reset();
    storageHolder.reset();
    CStoragePath::SetTestPaths("", "");
}
