// The prompt field as the application sees it, with the names of the fields
// that the API itself fills or reads. Behaves exactly as PromptEntryBase.
#pragma once

#include <list>
#include <map>
#include <string>

#include "PromptEntryBase.h"

// Adds no state, so copying or assigning a PromptEntry copies exactly what the base copy does.
class PromptEntry : public PromptEntryBase {
public:
    // Name and label come first, then the kind, the initial value and the label-to-value option
    // map.
    PromptEntry(std::string name, std::string label, PromptType type, const std::string& value,
                std::map<std::string, std::string> valueOptions);
    PromptEntry(const PromptEntry& other) = default;
    PromptEntry& operator=(const PromptEntry& other) = default;
    ~PromptEntry() override;

    // Each wrapper below forwards to the base method of the same name.
    bool isEntryGroup() const { return PromptEntryBase::isEntryGroup(); }
    const std::string& getValue() const { return PromptEntryBase::getValue(); }
    // False, old value kept, when a list or check box gets text that is neither an option label
    // nor an option value, or when the kind takes no value.
    bool setValue(const std::string& value) { return PromptEntryBase::setValue(value); }
    const std::string& getPromptName() const { return PromptEntryBase::getPromptName(); }
    const std::string& getPromptLabel() const { return PromptEntryBase::getPromptLabel(); }
    // Gives the option labels, not their values; the base getTrueValue turns a stored label into
    // its value.
    const std::list<std::string>& getValueOptions() const { return PromptEntryBase::getValueOptions(); }
    PromptType getPromptType() const { return PromptEntryBase::getPromptType(); }
    bool isEnabled() const { return PromptEntryBase::isEnabled(); }
    bool isVisible() const { return PromptEntryBase::isVisible(); }
    bool isReadOnly() const { return PromptEntryBase::isReadOnly(); }

    // Names of the fields the API itself fills or reads.
    static const std::string Username;
    static const std::string Password;
    static const std::string SecondaryUsername;
    static const std::string SecondaryPassword;
    static const std::string GroupList;
    static const std::string Banner;
    static const std::string Pin;
    static const std::string VerifyPin;
    static const std::string NetAccess;
};
