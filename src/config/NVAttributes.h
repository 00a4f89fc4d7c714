// Attribute set of an element: names with values that are wiped when
// replaced or released, and a per-name user-override flag. Names compare
// byte-wise. Not thread-safe; the owner locks.
#pragma once

#include <list>
#include <map>
#include <string>

#include "SecureString.h"

class NVAttributes {
public:
    NVAttributes();
    ~NVAttributes();

    NVAttributes(const NVAttributes& other);
    NVAttributes& operator=(const NVAttributes& other);

    // Wipes every value and forgets every name and flag.
    void clear();
    // Sets the value (up to its first zero character), wiping an old one.
    // The flag is recorded only for a name that has none yet.
    void addNVPair(const std::string& name, const std::string& value);
    void addNVPair(const std::string& name, const std::string& value, bool userOverride);

    // Appends every name in order; returns names.
    std::list<std::string>& getAttributeList(std::list<std::string>& names) const;
    // A copy of the value; empty text when the name has none.
    std::string getAttributeValue(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    // True when a flag is recorded for the name and it is set.
    bool userOverrideAllowed(const std::string& name) const;
    size_t numAttributes() const;

    // Same names, values and flags, in the same order.
    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const;

private:
    std::map<std::string, SecureString<std::string>> m_values;
    std::map<std::string, bool> m_userOverride;
};
