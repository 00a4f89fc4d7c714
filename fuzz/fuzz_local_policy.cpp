// links: vlmclient
// max-len: 8192
// The local policy file of the install root, of arbitrary bytes, loaded as
// the client loads it; the record it yields is read whole and copied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "LocalTQPolicyInfo.h"
#include "XmlLocalTQPolMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz_support::root() + "/" + XmlLocalTQPolMgr::POLICY_FILE_NAME;
    if (size > 1 << 20)
        return 0;
    fuzz_support::writeFile(path, data, size);

    XmlLocalTQPolMgr* mgr = new XmlLocalTQPolMgr();
    (void)mgr->LoadLocalTivarelPolicy();
    (void)mgr->IsFipsModeModifiedOnDisk();
    const LocalTQPolicyInfo info = mgr->GetLocalPolicyInfo();
    LocalTQPolicyInfo copy;
    copy = info;
    (void)copy.GetTQVersion();
    (void)copy.RestrictPrefCachingStr();
    (void)copy.RestrictPrefCaching();
    (void)copy.RestrictTunnelProtocols();
    (void)copy.ExcludeCertStores();
    for (const std::string& server : copy.GetAuthorizedServerList())
        (void)server.size();
    mgr->releaseInstance();
    return 0;
}
