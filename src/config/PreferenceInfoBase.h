// A set of preferences held as a tree: the top-level preferences in their
// order of presentation, each with its children below it. The set owns
// every preference it holds (one per id, only ids valid here) and deletes it
// when it is removed or the set goes. No lock: the owner serialises access.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PreferenceTypes.h"

class Preference;
class PreferenceInfo;

class PreferenceInfoBase {
public:
    // An empty set of type user with an empty heading.
    PreferenceInfoBase();
    // A deep copy of other.
    PreferenceInfoBase(const PreferenceInfoBase& other);
    PreferenceInfoBase& operator=(const PreferenceInfoBase& other);
    // Deletes every preference held.
    virtual ~PreferenceInfoBase();

    // Adds a preference the caller built; on success the set owns it, on
    // failure (id not valid here, already held, parent not held; logged)
    // the caller still does. A child is appended to its parent's children.
    bool addPreference(Preference* preference);
    // Builds the named preference with its row's defaults, sets the value (a
    // refused value is logged and the default kept) and adds it. A non-empty
    // parentName must name the preference's parent. attributes is not read.
    bool addNewPreference(const std::string& name, const std::string& value,
                          std::map<std::string, std::string>& attributes, const std::string& parentName);
    // out is the held preference of id, or null with false.
    bool getPreference(const PreferenceId& id, Preference*& out) const;
    // Moves a top-level preference to position (0 to count-1) of the
    // top-level list; for a child, moves nothing and sets position to its
    // top-level ancestor's. False (logged) when out of range or not held.
    bool movePreference(Preference* preference, unsigned int& position);
    // Removes and deletes the preference with its whole subtree. childCall
    // is true only in the calls for the children of a preference being
    // removed; other callers pass false.
    bool removeAndDeletePreference(const PreferenceId& id, bool childCall);
    // Forgets every preference without deleting any; the caller has taken
    // the pointers before.
    void removeAllPreferences();
    // Replaces the content by copies of source's preferences, type and heading.
    void deepCopy(const PreferenceInfoBase& source);

    // Every preference at all levels in ascending id order.
    std::vector<Preference*> getAllPreferences() const;
    // Depth-first listing with nesting levels: each preference followed by
    // its subtree, top-level ones in list order, children last-added first.
    void getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const;
    const std::vector<Preference*>& getListPreferences() const;
    unsigned int countPreferences() const;

    PreferenceScope getPreferencesType() const;
    void setPreferencesType(PreferenceScope type);
    std::string getPreferenceHeading() const;
    // Stores the translation of heading.
    void setPreferenceHeading(const std::string& heading);
    // "name:value " for every top-level preference in list order.
    std::string getString() const;

    // Every preference valid here with its default value, owned by the
    // caller; null on failure.
    static PreferenceInfo* createDefaultPreferenceInfo();

    // An empty parent name for addNewPreference (no structure test).
    static const std::string EmptyString;

protected:
    // Deletes every held preference and empties the set.
    void deleteAll();

    std::vector<Preference*> m_topLevel;
    std::map<PreferenceId, uint32_t> m_positions;
    std::map<PreferenceId, Preference*> m_preferences;
    PreferenceScope m_type;
    std::string m_heading;
};
