/*
 * Parses and holds HTTP header fields in a multimap keyed by lower-cased name, so any spelling of
 * a name reaches the same entries. Every path that stores a field (set and both addField forms)
 * first trims spaces and carriage returns and lower-cases the name. Every lookup lower-cases its
 * argument too, which keeps keys and queries in one form. set builds a fresh map and swaps it in,
 * so one parse replaces all earlier fields at once.
 */
#include "CHttpHeader.h"

#include <cctype>
#include <iterator>

std::string MakeLowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

CHttpHeader::CHttpHeader() {}

CHttpHeader::~CHttpHeader() {}

void CHttpHeader::TrimWhiteSpace(std::string& text)
{
    // Only spaces and carriage returns count. A text made only of those becomes empty, so the npos
    // arithmetic below is never reached for it.
    const size_t first = text.find_first_not_of(" \r");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(" \r");
    // Example: "  a \r" gives first 2 and last 2, so substr(2, 1) is "a".
    text = text.substr(first, last - first + 1);
}

bool CHttpHeader::splitLine(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    // Splits at the first colon only, so a value such as "host:443" keeps its later colons.
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    TrimWhiteSpace(name);
    TrimWhiteSpace(value);
    name = MakeLowercase(name);
    // A line such as "X-A:" yields false, because its value trims to empty.
    return !name.empty() && !value.empty();
}

bool CHttpHeader::set(const std::string& block)
{
    if (block.empty())
        return false;
    FieldMap fields;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(start, end - start);
        // Steps past the newline. A block without a final newline ends when end reaches its size.
        start = end + 1;
        TrimWhiteSpace(line);
        std::string name;
        std::string value;
        if (!line.empty() && splitLine(line, name, value))
            fields.emplace(std::move(name), std::move(value));
    }
    m_fields.swap(fields);
    return true;
}

void CHttpHeader::clear()
{
    m_fields.clear();
}

bool CHttpHeader::empty() const
{
    return m_fields.empty();
}

uint32_t CHttpHeader::getFieldCount(const std::string& name) const
{
    return static_cast<uint32_t>(m_fields.count(MakeLowercase(name)));
}

std::string CHttpHeader::getFieldValueUnique(const std::string& name) const
{
    if (name.empty())
        return std::string();
    const auto range = m_fields.equal_range(MakeLowercase(name));
    // Exactly one match is required: an empty range or a second entry both give the empty string.
    if (range.first == range.second || std::next(range.first) != range.second)
        return std::string();
    return range.first->second;
}

std::list<std::string> CHttpHeader::getFieldValues(const std::string& name) const
{
    std::list<std::string> values;
    if (name.empty())
        return values;
    const auto range = m_fields.equal_range(MakeLowercase(name));
    for (auto it = range.first; it != range.second; ++it)
        values.push_back(it->second);
    return values;
}

bool CHttpHeader::addField(std::string name, std::string value)
{
    TrimWhiteSpace(name);
    TrimWhiteSpace(value);
    name = MakeLowercase(name);
    if (name.empty() || value.empty())
        return false;
    m_fields.emplace(std::move(name), std::move(value));
    return true;
}

bool CHttpHeader::addField(std::string line)
{
    TrimWhiteSpace(line);
    std::string name;
    std::string value;
    if (!splitLine(line, name, value))
        return false;
    m_fields.emplace(std::move(name), std::move(value));
    return true;
}

bool CHttpHeader::removeField(std::string name)
{
    TrimWhiteSpace(name);
    name = MakeLowercase(name);
    if (name.empty())
        return false;
    return m_fields.erase(name) > 0;
}
