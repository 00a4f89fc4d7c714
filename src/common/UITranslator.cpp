/*
 * Defines the interface text constants and looks texts up in the message catalogue, either into a
 * fresh string or into the object's last-translation member.
 */
#include "UITranslator.h"

#include "MsgCatalog.h"

const std::string UITranslator::Connect = "Connect";
const std::string UITranslator::NotAvailable = "Not Available";
const std::string UITranslator::None = "None";
// Copies None, which is defined earlier in this same file and is therefore already built when this
// line runs.
const std::string UITranslator::SessionDisconnectNone = UITranslator::None;
const std::string UITranslator::ClientNameVersion = "Quarn Velmora Version ";
const std::string UITranslator::ErrorSavingPreferences =
    "Error saving preferences. Please retry, or restart Quarn Velmora.";

std::string UITranslator::Translate(const std::string& key)
{
    std::string text;
    MsgCatalog::getMessage(key.c_str(), text);
    return text;
}

std::string UITranslator::translate(const std::string& key)
{
    // Each call overwrites the member, so one object should not translate from two threads at
    // once.
    MsgCatalog::getMessage(key.c_str(), m_lastTranslation);
    return m_lastTranslation;
}
