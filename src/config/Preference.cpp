/*
 * A thin subclass of PreferenceBase whose only added behaviour is linking a new preference into
 * its parent's children list during construction.
 */
#include "Preference.h"

Preference::Preference(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                       std::map<std::string, std::string>* options, Preference* parent)
    : PreferenceBase(id, label, type, value, options, parent)
{
    if (parent != nullptr)
        parent->addChildPreference(this);
}

Preference::Preference(const Preference& other) : PreferenceBase(other) {}

Preference::~Preference() {}
