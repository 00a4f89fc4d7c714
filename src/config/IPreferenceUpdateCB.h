// Interface of a party that adjusts preference values after every load of
// the preference manager. The calls run on the loading thread, under the
// manager's callback lock; they may call back into the manager.
#pragma once

#include <string>

#include "PreferenceTypes.h"

class IPreferenceUpdateCB {
public:
    // A load has completed and the overrides are applied.
    virtual void OnLoadPreferencesComplete() = 0;
    // Whether this party wants to override the preference.
    virtual bool IsPreferenceOverridable(PreferenceId id) = 0;
    // value holds the current value; to override, replace it and set changed
    // (false on entry).
    virtual void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) = 0;
    virtual ~IPreferenceUpdateCB() {}
};
