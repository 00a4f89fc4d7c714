// The preference table and one preference object. The table is built by
// static initialisation and only read afterwards, so its look-ups need no
// lock. A preference carries its value, label and options in a PromptEntry
// it owns; its children list refers to preferences owned by the set that
// holds them. Preference objects have no lock: the preference manager
// serialises access to the sets.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "PreferenceTypes.h"
#include "PromptType.h"

class Preference;
class PromptEntry;

// One row of the preference table.
struct PreferenceDefinition {
    static constexpr unsigned int MaxOptions = 10;

    PreferenceId id;
    const char* name;
    const char* label;         // English; null in the row of UnknownPreference
    PromptType promptType;
    const char* defaultValue;  // an option value for a list; null in the row of UnknownPreference
    PreferenceScope scope;
    uint8_t attributes[4];     // defaults, indexed by PreferenceAttribute
    uint32_t optionCount;
    const char* optionLabels[MaxOptions];  // English
    const char* optionValues[MaxOptions];
    PreferenceId parentId;     // UnknownPreference for a top-level preference
    uint32_t platforms;        // valid here with bit 0x20 or 0x40
};

class PreferenceBase {
public:
    // Builds the preference from the id's row: name from the table, the
    // label translated, the value set through the prompt entry (so an option
    // value given for a list is held as its label). options (labels to
    // values) may be null; parent is not used here.
    PreferenceBase(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                   std::map<std::string, std::string>* options, Preference* parent);
    // A copy without children.
    PreferenceBase(const PreferenceBase& other);
    PreferenceBase& operator=(const PreferenceBase& other);
    // Deletes the prompt entry; the children are only forgotten.
    virtual ~PreferenceBase();

    // Makes this preference a copy of other, without children.
    void deepCopy(const PreferenceBase& other);

    // False, value unchanged, for a text that a list or on/off preference
    // does not offer.
    bool setPreferenceValue(const std::string& value);
    // The option value of the held label, or the held text.
    const std::string& getPreferenceValue() const;
    const PreferenceId& getPreferenceId() const;
    PreferenceScope getPreferenceScope() const;
    // An attribute above 3 is logged and ignored (read as false).
    void setPreferenceAttribute(const PreferenceAttribute& attribute, bool value);
    bool getPreferenceAttribute(const PreferenceAttribute& attribute) const;
    const std::list<Preference*>& getChildren() const;
    // No duplicate check; the sets do that.
    void addChildPreference(Preference* child);
    // Removes every occurrence.
    void removeChildPreference(Preference* child);
    // Owned by the preference.
    PromptEntry* getPromptEntry() const;

    // A new preference with the row's defaults, owned by the caller; null
    // for an id not valid here.
    static Preference* createPreferenceFromId(PreferenceId id);
    // Below 63 and present on this platform.
    static bool isValidPreference(PreferenceId id);
    // Below 63, whatever the platform.
    static bool isPreferenceDefined(PreferenceId id);
    // Exact, case-sensitive; UnknownPreference when no row matches.
    static PreferenceId getPreferenceIdFromName(const std::string& name);
    // Exact; UnknownAttribute when none matches.
    static PreferenceAttribute getAttributeIdFromName(const std::string& name);
    // Ids not valid here answer as UnknownPreference's row does:
    // "UnknownPreference", scope both, parent UnknownPreference, not top-level.
    static std::string getPreferenceNameFromId(PreferenceId id);
    static std::string getAttributeNameFromId(PreferenceAttribute attribute);
    static PreferenceScope getPreferenceScopeFromId(PreferenceId id);
    static PreferenceId getParentId(PreferenceId id);
    static bool isParentPreference(PreferenceId id);

    static constexpr unsigned int PreferenceCount = 64;
    static const PreferenceDefinition sm_defaultPreferences[PreferenceCount];
    static const char* const sm_attributeStrs[5];

    static const std::string PreferenceEnabled;
    static const std::string PreferenceDisabled;
    static const std::string DisconnectOnSuspend;
    static const std::string ReconnectAfterResume;
    static const std::string AllStores;
    static const std::string MachineStore;
    static const std::string UserStore;
    static const std::string SystemStore;
    static const std::string LoginStore;
    static const std::string UserFirefoxNSS;
    static const std::string UserPEMFile;
    static const std::string Automatic;
    static const std::string SoftwareToken;
    static const std::string HardwareToken;
    static const std::string SingleLogon;
    static const std::string SingleLocalLogon;
    static const std::string SingleLogonNoRemote;
    static const std::string LocalUsersOnly;
    static const std::string AllowRemoteUsers;
    static const std::string ProxyNative;
    static const std::string ProxyIgnoreProxy;
    static const std::string ProxyOverride;
    static const std::string PPPExclusionAutomatic;
    static const std::string PPPExclusionDisable;
    static const std::string PPPExclusionOverride;
    static const std::string Connect;
    static const std::string Pause;
    static const std::string Disconnect;
    static const std::string DoNothing;
    static const std::string SameUserOnly;
    static const std::string AnyUser;
    static const std::string PasswordComplexityAlpha;
    static const std::string PasswordComplexityPin;
    static const std::string PasswordComplexityStrong;
    static const std::string Open;
    static const std::string Closed;
    static const std::string IPv4;
    static const std::string IPv6;
    static const std::string IPv4_IPv6;
    static const std::string IPv6_IPv4;

protected:
    // The row of id; the row of UnknownPreference for ids past the table.
    static const PreferenceDefinition& row(PreferenceId id);

    PreferenceId m_id;
    PromptEntry* m_promptEntry;
    std::list<Preference*> m_children;
    PreferenceScope m_scope;
    bool m_attributes[4];
};
