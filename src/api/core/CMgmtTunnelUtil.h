// The preferences that take fixed values for the management tunnel, whatever
// the management profile or the preference files say. Static only; the table
// is filled on first use. Callers are the preference store's update
// callbacks, which run under the store's callback lock (that serialises the
// first fill); afterwards the table is only read.
#pragma once

#include <map>
#include <string>

#include "PreferenceTypes.h"

class CMgmtTunnelUtil {
public:
    // Fills the table once; does nothing when it is filled.
    static void initMandatoryValueMap();
    // True when the management tunnel has a fixed value for the preference.
    static bool IsPreferenceOverridable(PreferenceId id);
    // Replaces value by the fixed one when they differ (exact comparison);
    // changed tells whether it did.
    static void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed);

private:
    static std::map<PreferenceId, std::string> sm_preferenceToMandatoryValue;
};
