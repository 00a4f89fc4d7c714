// The preference set as the API hands it to the application.
#pragma once

#include <vector>

#include "PreferenceInfoBase.h"

// Adds no state of its own; the read functions below only forward to the base class.
class PreferenceInfo : public PreferenceInfoBase {
public:
    PreferenceInfo();
    // A deep copy.
    PreferenceInfo(const PreferenceInfo& other);
    // Defaulted, so it calls the base assignment, which deep-copies through deepCopy.
    PreferenceInfo& operator=(const PreferenceInfo& other) = default;
    ~PreferenceInfo() override;

    // Counts preferences at every level, not just the top-level list.
    unsigned int countPreferences() const { return PreferenceInfoBase::countPreferences(); }
    bool getPreference(const PreferenceId& id, Preference*& out) const
    {
        return PreferenceInfoBase::getPreference(id, out);
    }
    const std::vector<Preference*>& getListPreferences() const { return PreferenceInfoBase::getListPreferences(); }
    std::string getPreferenceHeading() const { return PreferenceInfoBase::getPreferenceHeading(); }
};
