// links: vlmclient
// max-len: 16384
// A preference file of arbitrary bytes, in the user's folder and as the
// global file, read as the client reads it when it starts. Whatever the user
// file yields is written back and read again twice: the second rewrite must
// read back to the same values as the first (writing is stable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "UserPreferences.h"

namespace {

struct Snapshot {
    std::vector<std::string> texts;
    std::list<std::string> thumbprints;
    SDITokenType token;
    bool operator==(const Snapshot& other) const
    {
        return texts == other.texts && thumbprints == other.thumbprints && token == other.token;
    }
};

Snapshot read(UserPreferences& prefs)
{
    CManualLockGuard guard(prefs.getLock());
    Snapshot s;
    s.texts = {prefs.getDefaultUser(),          prefs.getDefaultSecondUser(),   prefs.getDefaultHostName(),
               prefs.getDefaultHostAddress(),   prefs.getDefaultGroup(),        prefs.getProxyHost(),
               prefs.getProxyPort(),            prefs.getClientCertThumbprint(), prefs.getServerCertThumbprint(),
               prefs.getAHSCacheXML(),          prefs.getAutomaticPreferenceValue(AutoPreferenceSelectionCache)};
    s.thumbprints = prefs.getMultiClientCertThumbprints();
    s.token = prefs.getSDITokenType();
    for (Preference* preference : prefs.getControllablePreferences().getListPreferences()) {
        s.texts.push_back(preference->getPreferenceValue());
        for (Preference* child : preference->getChildren())
            s.texts.push_back(child->getPreferenceValue());
    }
    return s;
}

// Writes the automatic and controllable values of the user file again.
void rewrite(UserPreferences& prefs)
{
    prefs.hasUpdates(true);
    prefs.storeAutomaticPreferences();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string userFolder = fuzz_support::folder("home/.vpn");
    static const std::string globalFolder = fuzz_support::folder("vpn");
    if (size > 1 << 20)
        return 0;
    const std::vector<bool> restrictions(6, false);
    fuzz_support::writeFile(globalFolder + "/.tivarel_global", data, size);
    {
        UserPreferences global(PreferenceScopeGlobal, restrictions, "");
        (void)read(global);
    }

    fuzz_support::writeFile(userFolder + "/.tivarel", data, size);
    {
        UserPreferences user(PreferenceScopeUser, restrictions, "");
        (void)read(user);
        rewrite(user);
    }
    Snapshot first;
    {
        UserPreferences user(PreferenceScopeUser, restrictions, "");
        first = read(user);
        rewrite(user);
    }
    UserPreferences user(PreferenceScopeUser, restrictions, "");
    if (!(read(user) == first))
        std::abort();
    return 0;
}
