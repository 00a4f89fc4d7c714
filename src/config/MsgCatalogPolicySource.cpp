/*
 * Supplies the message catalogue with the BypassDefaultLocalization policy value: Install
 * registers a static reader, and each read fetches the policy manager instance anew.
 */
#include "MsgCatalogPolicySource.h"

#include "CInstanceSmartPtr.h"
#include "MsgCatalog.h"
#include "XmlLocalTQPolMgr.h"

void MsgCatalogPolicySource::Install()
{
    MsgCatalog::setLocalPolicyReader(&MsgCatalogPolicySource::ReadBypassDefaultLocalization);
}

bool MsgCatalogPolicySource::ReadBypassDefaultLocalization(bool& bypass)
{
    CInstanceSmartPtr<XmlLocalTQPolMgr> manager(XmlLocalTQPolMgr::acquireInstance());
    // On this path bypass is left exactly as the caller passed it.
    if (!manager)
        return false;
    bypass = manager->GetLocalPolicyInfo().BypassDefaultLocalization();
    return true;
}
