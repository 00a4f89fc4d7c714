// Fields of an HTTP header block by lower-cased name. Names compare
// case-insensitively, values exactly; fields of one name keep the order in
// which they were added. Names and values are never empty. Not thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

// A copy with every character passed through tolower.
std::string MakeLowercase(std::string text);

class CHttpHeader {
public:
    CHttpHeader();
    virtual ~CHttpHeader();

    // Replaces the fields by those of the block's "name: value" lines (lines
    // without ":" or with an empty name or value are skipped); true even when
    // no line yields a field. False for an empty block, fields unchanged.
    bool set(const std::string& block);
    void clear();
    bool empty() const;

    // Removes leading and trailing spaces and carriage returns (not tabs).
    static void TrimWhiteSpace(std::string& text);

    // Number of fields named MakeLowercase(name).
    uint32_t getFieldCount(const std::string& name) const;
    // The value when exactly one field has the name; else empty.
    std::string getFieldValueUnique(const std::string& name) const;
    // Every value of the name in the order added; empty for an empty name.
    std::list<std::string> getFieldValues(const std::string& name) const;

    // Adds a field (never replacing one) after trimming both and lower-casing
    // the name; false when either is then empty.
    bool addField(std::string name, std::string value);
    // Adds the field of one "name: value" line; false when it yields none.
    bool addField(std::string line);
    // Removes every field of the name; true when any was removed.
    bool removeField(std::string name);

private:
    typedef std::multimap<std::string, std::string> FieldMap;

    // Name and value of a trimmed line split at its first ":"; false when
    // there is no ":" or either part is empty.
    static bool splitLine(const std::string& line, std::string& name, std::string& value);

    FieldMap m_fields;
};
