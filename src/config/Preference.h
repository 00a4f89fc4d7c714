// The preference class that the API and the preference sets use.
#pragma once

#include <list>
#include <map>
#include <string>

#include "PreferenceBase.h"

class Preference : public PreferenceBase {
public:
    // Builds the preference and, when parent is given, appends it to the
    // parent's children.
    Preference(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
               std::map<std::string, std::string>* options, Preference* parent);
    // A copy without children.
    Preference(const Preference& other);
    Preference& operator=(const Preference& other) = default;
    ~Preference() override;

    const std::string& getPreferenceValue() const { return PreferenceBase::getPreferenceValue(); }
    const PreferenceId& getPreferenceId() const { return PreferenceBase::getPreferenceId(); }
    bool setPreferenceValue(const std::string& value) { return PreferenceBase::setPreferenceValue(value); }
    const std::list<Preference*>& getChildren() const { return PreferenceBase::getChildren(); }
    PromptEntry* getPromptEntry() const { return PreferenceBase::getPromptEntry(); }
};
