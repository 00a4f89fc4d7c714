/*
 * Keeps a preference tree in three structures that must agree. m_preferences maps every held id at
 * any level to its object and is the list walked for deletion. m_topLevel holds only the top-level
 * objects in presentation order, and m_positions maps each top-level id to its index in
 * m_topLevel. Children hang off their parent's own children list and appear only in m_preferences.
 * addPreference, movePreference and removeAndDeletePreference update the three together, and
 * deepCopy and createDefaultPreferenceInfo rebuild a set through addPreference, which needs a
 * parent held before its children.
 */
#include "PreferenceInfoBase.h"

#include <algorithm>

#include "CAppLog.h"
#include "MsgCatalog.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "ReturnCodes.h"

// Default-constructed, so it is the empty string that makes addNewPreference skip its parent-name
// test.
const std::string PreferenceInfoBase::EmptyString;

PreferenceInfoBase::PreferenceInfoBase() : m_type(PreferenceScopeUser) {}

// m_type gets a value before deepCopy runs; deepCopy's deleteAll then finds the new set empty, and
// the source's type and heading overwrite the defaults.
PreferenceInfoBase::PreferenceInfoBase(const PreferenceInfoBase& other) : m_type(PreferenceScopeUser)
{
    deepCopy(other);
}

// Self-assignment is harmless because deepCopy returns at once for the same object.
PreferenceInfoBase& PreferenceInfoBase::operator=(const PreferenceInfoBase& other)
{
    deepCopy(other);
    return *this;
}

PreferenceInfoBase::~PreferenceInfoBase()
{
    // Deletion goes through deleteAll, which walks m_preferences; a preference's destructor only
    // forgets its children, so a child is not deleted a second time through its parent.
    deleteAll();
}

void PreferenceInfoBase::deleteAll()
{
    // m_preferences holds every level, so walking it deletes children as well as top-level
    // preferences, which m_topLevel alone would miss.
    for (auto& entry : m_preferences)
        delete entry.second;
    // All three structures are emptied so that none keeps a pointer to a deleted object.
    m_preferences.clear();
    m_positions.clear();
    m_topLevel.clear();
}

bool PreferenceInfoBase::addPreference(Preference* preference)
{
    // A null argument is logged with the UnknownPreference id, since there is no object to read an
    // id from.
    if (preference == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid preference %d", static_cast<int>(UnknownPreference));
        return false;
    }
    const PreferenceId id = preference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid preference %d", static_cast<int>(id));
        return false;
    }
    // Duplicates are judged by id, not by pointer: a second object with a held id is refused and
    // stays with the caller.
    if (m_preferences.count(id) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Trying to add an existing preference: %s.",
                      PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    if (PreferenceBase::isParentPreference(id)) {
        // A top-level preference always goes to the end: its position is the list size before the
        // push, e.g. the third one added gets 2.
        m_positions[id] = static_cast<uint32_t>(m_topLevel.size());
        m_topLevel.push_back(preference);
    } else {
        // A child needs its parent already in m_preferences; the link goes into the parent object,
        // never into m_topLevel.
        auto parent = m_preferences.find(PreferenceBase::getParentId(id));
        if (parent == m_preferences.end() || parent->second == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Parent of %s has not been added",
                          PreferenceBase::getPreferenceNameFromId(id).c_str());
            return false;
        }
        const std::list<Preference*>& siblings = parent->second->getChildren();
        // The pointer test lets a caller link the child to its parent before adding it, as
        // createDefaultPreferenceInfo does, without the child being listed twice.
        if (std::find(siblings.begin(), siblings.end(), preference) == siblings.end())
            parent->second->addChildPreference(preference);
    }
    // The map entry is made last, so each refusal above leaves the set as it was.
    m_preferences[id] = preference;
    return true;
}

bool PreferenceInfoBase::addNewPreference(const std::string& name, const std::string& value,
                                          std::map<std::string, std::string>&, const std::string& parentName)
{
    // A name with no table row gives UnknownPreference; createPreferenceFromId answers null for
    // any id not valid here, so that case shows up as the null failure below.
    const PreferenceId id = PreferenceBase::getPreferenceIdFromName(name);
    Preference* preference = PreferenceBase::createPreferenceFromId(id);
    if (preference == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER,
                       "preference '%s'", name.c_str());
        return false;
    }
    if (!preference->setPreferenceValue(value)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Preference::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED,
                       "preference '%s'", name.c_str());
    }
    // The structure test runs only for a child and only when a parent name was given. The object
    // is deleted on refusal because the set never took it.
    if (!PreferenceBase::isParentPreference(id) && !parentName.empty() &&
        PreferenceBase::getPreferenceIdFromName(parentName) != PreferenceBase::getParentId(id)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid structure. The allowed structure is %s parent of %s",
                      PreferenceBase::getPreferenceNameFromId(PreferenceBase::getParentId(id)).c_str(), name.c_str());
        delete preference;
        return false;
    }
    // addPreference can still refuse here, e.g. a duplicate id or a parent not yet held; the
    // object is then deleted since ownership never passed.
    if (!addPreference(preference)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceInfoBase::addPreference", GLOBAL_ERROR_UNEXPECTED,
                       "preference '%s'", name.c_str());
        delete preference;
        return false;
    }
    return true;
}

bool PreferenceInfoBase::getPreference(const PreferenceId& id, Preference*& out) const
{
    out = nullptr;
    // Ids at or past UnknownPreference are logged as errors, while a defined id merely absent from
    // this platform fails silently on the next test.
    if (id >= UnknownPreference) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid preference %i", static_cast<int>(id));
        return false;
    }
    if (!PreferenceBase::isValidPreference(id))
        return false;
    auto found = m_preferences.find(id);
    if (found == m_preferences.end())
        return false;
    // These two tests guard against map entries that break the one-object-per-id rule;
    // addPreference stores neither a null nor an object under another id.
    if (found->second == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Preference map value", GLOBAL_ERROR_NULL_POINTER,
                       "for preference %d", static_cast<int>(id));
        return false;
    }
    if (found->second->getPreferenceId() != id) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Got preference %i instead of %i",
                      static_cast<int>(found->second->getPreferenceId()), static_cast<int>(id));
        return false;
    }
    out = found->second;
    return true;
}

bool PreferenceInfoBase::movePreference(Preference* preference, unsigned int& position)
{
    if (preference == nullptr)
        return false;
    const PreferenceId id = preference->getPreferenceId();
    const size_t count = m_topLevel.size();
    const bool topLevel = PreferenceBase::isParentPreference(id);
    // A top-level preference may go to positions 0 to count-1; a child passes with position up to
    // count because its position is replaced anyway.
    if (!PreferenceBase::isValidPreference(id) || position > count || (position == count && topLevel)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Trying to add preference %i to position %i", static_cast<int>(id),
                      static_cast<int>(position));
        return false;
    }
    if (!topLevel) {
        // Every parent of a valid preference is valid and comes earlier, so
        // the climb ends at a top-level preference.
        PreferenceId ancestor = id;
        while (!PreferenceBase::isParentPreference(ancestor))
            ancestor = PreferenceBase::getParentId(ancestor);
        // A child never moves: position is overwritten with its top-level ancestor's index, e.g. a
        // grandchild of the preference at index 2 gets 2.
        auto found = m_positions.find(ancestor);
        if (found == m_positions.end()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Position of parent (%s) not found.",
                          PreferenceBase::getPreferenceNameFromId(ancestor).c_str());
            return false;
        }
        position = found->second;
        return true;
    }
    auto found = m_positions.find(id);
    if (found == m_positions.end()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Preference not found. Add it first");
        return false;
    }
    const uint32_t current = found->second;
    if (current == position)
        return true;
    Preference* moved = m_topLevel[current];
    // Erase then insert at position puts the preference at exactly that final index: in [A,B,C,D],
    // moving A from 0 to 2 erases to [B,C,D] and inserts to give [B,C,A,D].
    m_topLevel.erase(m_topLevel.begin() + current);
    m_topLevel.insert(m_topLevel.begin() + position, moved);
    const uint32_t low = std::min<uint32_t>(current, position);
    const uint32_t high = std::max<uint32_t>(current, position);
    // Only indices between the old and the new place shift, so only they are renumbered; in the
    // example B, C and A get 0, 1 and 2, and D keeps 3.
    for (uint32_t index = low; index <= high; ++index)
        m_positions[m_topLevel[index]->getPreferenceId()] = index;
    return true;
}

bool PreferenceInfoBase::removeAndDeletePreference(const PreferenceId& id, bool childCall)
{
    if (!PreferenceBase::isValidPreference(id)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Preference::isValidPreference %s",
                      PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    auto found = m_preferences.find(id);
    if (found == m_preferences.end()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s not found", PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    Preference* preference = found->second;
    const bool topLevel = PreferenceBase::isParentPreference(id);
    // Checked before anything changes, so that the set stays whole.
    if (topLevel && m_positions.count(id) == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Parent preference %i not found", static_cast<int>(id));
        return false;
    }

    if (preference != nullptr) {
        // The children are walked in a copy of the list; each recursive call passes childCall
        // true, which skips unlinking the child from this preference, since this one is deleted
        // anyway.
        const std::list<Preference*> children = preference->getChildren();
        for (Preference* child : children) {
            if (child != nullptr)
                removeAndDeletePreference(child->getPreferenceId(), true);
        }
    }
    // The subtree is removed first, deepest children before their parents, and only then does this
    // id leave the map.
    m_preferences.erase(id);

    if (!topLevel) {
        // Only the preference the caller named is unlinked from its parent; inside a subtree the
        // parent itself is about to be deleted.
        if (!childCall) {
            auto parent = m_preferences.find(PreferenceBase::getParentId(id));
            if (parent != m_preferences.end() && parent->second != nullptr)
                parent->second->removeChildPreference(preference);
        }
        delete preference;
        return true;
    }

    // The id was checked present in m_positions above, so operator[] here reads and inserts
    // nothing.
    const uint32_t index = m_positions[id];
    m_positions.erase(id);
    if (index < m_topLevel.size())
        m_topLevel.erase(m_topLevel.begin() + index);
    delete preference;
    // Every top-level index above the removed one drops by one to match the shorter vector:
    // removing B from [A,B,C] moves C from 2 to 1. Children have no entry in m_positions.
    for (auto& entry : m_positions) {
        if (entry.second > index)
            --entry.second;
    }
    return true;
}

void PreferenceInfoBase::removeAllPreferences()
{
    // Nothing is deleted here, unlike deleteAll.
    m_topLevel.clear();
    m_positions.clear();
    m_preferences.clear();
}

void PreferenceInfoBase::deepCopy(const PreferenceInfoBase& source)
{
    // Without this test deleteAll would empty the source before it is read.
    if (this == &source)
        return;
    deleteAll();
    std::list<std::pair<Preference*, unsigned int>> listing;
    // The listing puts every parent before its subtree and the top-level preferences in list
    // order, so addPreference finds each parent held and the copies get the source's top-level
    // positions.
    source.getAllPreferencesSorted(listing);
    for (const auto& entry : listing) {
        // The Preference copy has no children; addPreference links each copy into its copied
        // parent.
        Preference* copy = new Preference(*entry.first);
        if (!addPreference(copy)) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                           PreferenceBase::getPreferenceNameFromId(copy->getPreferenceId()).c_str());
            delete copy;
        }
    }
    m_type = source.m_type;
    // The heading is copied as stored, not passed through setPreferenceHeading again.
    m_heading = source.m_heading;
}

std::vector<Preference*> PreferenceInfoBase::getAllPreferences() const
{
    std::vector<Preference*> all;
    // Ascending id order comes from the map, across all levels.
    all.reserve(m_preferences.size());
    for (const auto& entry : m_preferences)
        all.push_back(entry.second);
    return all;
}

void PreferenceInfoBase::getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const
{
    out.clear();
    // work is used as a stack: each entry taken from the front has its children pushed onto the
    // front, one level deeper. E.g. top-level [A,B] with A's children [a1,a2] yields A 0, a2 1, a1
    // 1, B 0.
    std::list<std::pair<Preference*, unsigned int>> work;
    for (Preference* preference : m_topLevel)
        work.emplace_back(preference, 0);
    while (!work.empty()) {
        const std::pair<Preference*, unsigned int> entry = work.front();
        work.pop_front();
        if (entry.first == nullptr)
            continue;
        out.push_back(entry);
        for (Preference* child : entry.first->getChildren())
            work.emplace_front(child, entry.second + 1);
    }
}

const std::vector<Preference*>& PreferenceInfoBase::getListPreferences() const
{
    // A reference to the set's own vector; later adds, moves and removals on the set show through
    // it.
    return m_topLevel;
}

unsigned int PreferenceInfoBase::countPreferences() const
{
    // Counts every level, not only the top-level list.
    return static_cast<unsigned int>(m_preferences.size());
}

PreferenceScope PreferenceInfoBase::getPreferencesType() const
{
    return m_type;
}

void PreferenceInfoBase::setPreferencesType(PreferenceScope type)
{
    m_type = type;
}

std::string PreferenceInfoBase::getPreferenceHeading() const
{
    return m_heading;
}

void PreferenceInfoBase::setPreferenceHeading(const std::string& heading)
{
    // The catalog's message for heading is what gets stored and what getPreferenceHeading returns.
    MsgCatalog::getMessage(heading.c_str(), m_heading);
}

std::string PreferenceInfoBase::getString() const
{
    std::string line;
    // Only top-level preferences are listed, each followed by a space: two preferences give "A:x
    // B:y " and an empty set gives an empty string.
    for (const Preference* preference : m_topLevel) {
        if (preference == nullptr)
            continue;
        line += PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId());
        line += ":";
        line += preference->getPreferenceValue();
        line += " ";
    }
    return line;
}

PreferenceInfo* PreferenceInfoBase::createDefaultPreferenceInfo()
{
    PreferenceInfo* set = new PreferenceInfo();
    // Ids are visited in ascending order. A child is linked only if its parent is already in set;
    // otherwise the failure is logged, addPreference, which needs the parent, refuses the child
    // and it is deleted.
    for (uint32_t number = 0; number < UnknownPreference; ++number) {
        const PreferenceId id = static_cast<PreferenceId>(number);
        if (!PreferenceBase::isValidPreference(id))
            continue;
        Preference* preference = PreferenceBase::createPreferenceFromId(id);
        if (preference == nullptr) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER,
                           "preference %d", static_cast<int>(id));
            // One failed creation discards the whole set and returns null.
            delete set;
            return nullptr;
        }
        if (!PreferenceBase::isParentPreference(id)) {
            Preference* parent = nullptr;
            if (set->getPreference(PreferenceBase::getParentId(id), parent))
                parent->addChildPreference(preference);
            else
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to add child preference, parent not found");
        }
        if (!set->addPreference(preference))
            delete preference;
    }
    return set;
}
