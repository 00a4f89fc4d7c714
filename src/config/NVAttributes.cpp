/*
 * Stores an element's attributes in two name-keyed maps that addNVPair fills together, so both
 * hold the same names: the values as SecureString, and the user-override flags. Lookups copy
 * values out as plain strings, and equality walks both sorted maps in step.
 */
#include "NVAttributes.h"

NVAttributes::NVAttributes() {}

NVAttributes::~NVAttributes()
{
    clear();
}

NVAttributes::NVAttributes(const NVAttributes& other) : m_values(other.m_values), m_userOverride(other.m_userOverride)
{
}

NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    if (this != &other) {
        // Clearing first wipes the old values before the copies replace them.
        clear();
        m_values = other.m_values;
        m_userOverride = other.m_userOverride;
    }
    return *this;
}

void NVAttributes::clear()
{
    // Each SecureString wipes its characters as it is destroyed.
    m_values.clear();
    m_userOverride.clear();
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value)
{
    // Without an explicit flag the name is marked as user-overridable.
    addNVPair(name, value, true);
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value, bool userOverride)
{
    m_values[name] = SecureString<std::string>(value.c_str());
    // emplace keeps an existing flag: adding "a" with false and then with true stores value from
    // the second call but keeps false, so userOverrideAllowed("a") stays false.
    m_userOverride.emplace(name, userOverride);
}

std::list<std::string>& NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    // The list is not cleared first, so names already in it stay ahead of these.
    for (const auto& entry : m_values)
        names.push_back(entry.first);
    return names;
}

std::string NVAttributes::getAttributeValue(const std::string& name) const
{
    auto found = m_values.find(name);
    if (found == m_values.end())
        return std::string();
    return static_cast<const std::string&>(found->second);
}

bool NVAttributes::hasAttribute(const std::string& name) const
{
    return m_values.count(name) != 0;
}

bool NVAttributes::userOverrideAllowed(const std::string& name) const
{
    auto found = m_userOverride.find(name);
    return found != m_userOverride.end() && found->second;
}

size_t NVAttributes::numAttributes() const
{
    return m_values.size();
}

bool NVAttributes::operator==(const NVAttributes& other) const
{
    if (m_values.size() != other.m_values.size() || m_userOverride.size() != other.m_userOverride.size())
        return false;
    auto a = m_values.begin();
    // Both maps are ordered by name, so equal sets line up entry by entry; the size check above
    // keeps a from running past its end.
    for (auto b = other.m_values.begin(); b != other.m_values.end(); ++a, ++b) {
        if (a->first != b->first ||
            static_cast<const std::string&>(a->second) != static_cast<const std::string&>(b->second))
            return false;
    }
    return m_userOverride == other.m_userOverride;
}

bool NVAttributes::operator!=(const NVAttributes& other) const
{
    return !(*this == other);
}
