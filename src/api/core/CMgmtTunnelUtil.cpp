/*
 * Keeps a static table of preferences with their fixed management-tunnel values and answers two
 * questions from it. The first is whether a preference has such a value; the second is what a
 * given value must become. Both queries fill the table before using it, so callers need no set-up
 * call. The fill runs only while the table is empty, so repeated calls cost one emptiness check.
 */
#include "CMgmtTunnelUtil.h"

#include "PreferenceBase.h"

std::map<PreferenceId, std::string> CMgmtTunnelUtil::sm_preferenceToMandatoryValue;

void CMgmtTunnelUtil::initMandatoryValueMap()
{
    if (!sm_preferenceToMandatoryValue.empty())
        return;
    sm_preferenceToMandatoryValue = {
        {EnableAutomaticServerSelection, PreferenceBase::PreferenceDisabled},
        {BlockUntrustedServers, PreferenceBase::PreferenceEnabled},
        {CertificateStore, PreferenceBase::MachineStore},
        {CertificateStoreMac, PreferenceBase::SystemStore},
        {CertificateStoreLinux, PreferenceBase::MachineStore},
        {CertificateStoreOverride, PreferenceBase::PreferenceEnabled},
        {AutoConnectOnStart, PreferenceBase::PreferenceDisabled},
        {AutomaticCertSelection, PreferenceBase::PreferenceEnabled},
        {AutoReconnect, PreferenceBase::PreferenceEnabled},
        {AutoReconnectBehavior, PreferenceBase::ReconnectAfterResume},
        {RetainVpnOnLogoff, PreferenceBase::PreferenceEnabled},
        {UserEnforcement, PreferenceBase::AnyUser},
        {WindowsVPNEstablishment, PreferenceBase::AllowRemoteUsers},
        {UseStartBeforeLogon, PreferenceBase::PreferenceDisabled},
        {AlwaysOn, PreferenceBase::PreferenceDisabled},
        {AutoUpdate, PreferenceBase::PreferenceDisabled},
        {EnableScripting, PreferenceBase::PreferenceDisabled},
        {AllowManualHostInput, PreferenceBase::PreferenceDisabled},
        {MinimizeOnConnect, PreferenceBase::PreferenceDisabled},
        {ShowPreConnectMessage, PreferenceBase::PreferenceDisabled},
    };
}

bool CMgmtTunnelUtil::IsPreferenceOverridable(PreferenceId id)
{
    initMandatoryValueMap();
    // A map holds each key at most once, so count is 0 or 1 here.
    return sm_preferenceToMandatoryValue.count(id) != 0;
}

void CMgmtTunnelUtil::OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed)
{
    // changed is reset before any lookup. A preference without an entry, or one already at the
    // fixed value, therefore reports false and its value is left as it was.
    changed = false;
    initMandatoryValueMap();
    const auto found = sm_preferenceToMandatoryValue.find(id);
    if (found == sm_preferenceToMandatoryValue.end() || found->second == value)
        return;
    // Example: AutoReconnect given the disabled value becomes PreferenceEnabled and changed turns
    // true.
    value = found->second;
    changed = true;
}
