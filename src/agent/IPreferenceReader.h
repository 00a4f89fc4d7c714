// What the scripting manager reads of the preference store: the effective
// value text of one preference. The API core hands over an adapter of its
// preference store (PreferenceMgr::getPreferenceValue).
#pragma once

#include <string>

#include "PreferenceTypes.h"

class IPreferenceReader {
public:
    virtual ~IPreferenceReader() = default;
    // 0 with the value text, or the store's failure code
    // (PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND for a preference it lacks).
    // May be called from any thread.
    virtual unsigned long getPreferenceValue(PreferenceId id, std::string& value) = 0;
};
