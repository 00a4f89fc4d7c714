/*
 * Defines the fixed field names the API matches prompt entries by, and a constructor that hands
 * everything to the base class.
 */
#include "PromptEntry.h"

// Entry names are compared with these strings exactly, for example by getPromptEntry, so changing
// one changes which field is found.
const std::string PromptEntry::Username = "username";
const std::string PromptEntry::Password = "password";
const std::string PromptEntry::SecondaryUsername = "secondary_username";
const std::string PromptEntry::SecondaryPassword = "secondary_password";
const std::string PromptEntry::GroupList = "group_list";
const std::string PromptEntry::Banner = "banner";
const std::string PromptEntry::Pin = "pin";
const std::string PromptEntry::VerifyPin = "verify_pin";
const std::string PromptEntry::NetAccess = "net_access";

// The base constructor decides which options survive: a list keeps them, a check box gets
// "true"/"false" and every other kind drops them.
PromptEntry::PromptEntry(std::string name, std::string label, PromptType type, const std::string& value,
                         std::map<std::string, std::string> valueOptions)
    : PromptEntryBase(std::move(name), std::move(label), type, value, std::move(valueOptions))
{
}

// The base destructor wipes a plain-text value, so nothing is needed here.
PromptEntry::~PromptEntry() {}
