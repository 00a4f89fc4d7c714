// links: vlmclient
// max-len: 16384
// A client profile file of arbitrary bytes, read as the profile manager reads
// the profiles folder: host entries, client-initialisation settings and their
// merge into the defaults. Every host the file lists is then looked up by
// name, address and URL as the connection path does.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "IProfilesCB.h"
#include "ProfileMgr.h"
#include "URL.h"

namespace {

void lookUp(ProfileMgr& mgr, const std::string& name)
{
    HostProfile* entry = mgr.getHostProfile(name);
    const std::string address = mgr.GetHostAddressFromName(name);
    (void)mgr.getProtocolType(name);
    (void)mgr.getProfileNameFromHost(name);
    (void)mgr.getProfileNameFromHost(address);
    (void)mgr.GetHostNameFromAddress(address, PROTOCOL_TYPE_SSL);
    (void)mgr.getHostInitSettings(name, false);
    std::string path;
    (void)mgr.GetProfileNameFromAddress(address, PROTOCOL_TYPE_UNKNOWN, path);
    URL url;
    if (url.setURL(address) == 0)
        (void)mgr.IsHostInProfile(url);
    if (entry != nullptr) {
        (void)entry->GetDescription();
        HostProfile copy(*entry);
        (void)copy.getCertificatePolicy();
        (void)copy.getPrimaryProtocol();
        (void)copy.getAuthMethodDuringIKENegotiation();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = fuzz_support::folder("vpn/profile");
    if (size > 1 << 20)
        return 0;
    fuzz_support::writeFile(folder + "/fuzz.xml", data, size);

    ProfileMgr mgr(std::weak_ptr<IProfilesCB>(), VPN_TUNNEL_SCOPE_USER, ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    const std::list<std::string> names = mgr.m_hostNameList;
    for (const std::string& name : names)
        lookUp(mgr, name);
    for (const std::string& server : mgr.m_serverAddressList)
        (void)mgr.getProfileNameFromHost(server);
    HostInitSettings* settings = mgr.getHostInitSettings("fuzz.xml", true);
    (void)settings->isTNDRulesConfigured();
    (void)settings->isEnabledSecureTND();
    (void)settings->getCertificateEnrollment();
    return 0;
}
