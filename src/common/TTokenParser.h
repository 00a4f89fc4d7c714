// Cursor that cuts delimited tokens out of a copy of a text, front to back.
#pragma once

#include <string>

template <typename T>
class TTokenParser {
public:
    typedef std::basic_string<T> string_type;

    explicit TTokenParser(const string_type& text) : m_text(text), m_position(0) {}

    // Token = text from the position up to the first character that belongs
    // to delimiters (possibly empty); the position moves past that character.
    // False, with the position unchanged, when the end is reached, the set is
    // empty or no delimiter follows. The token is emptied first.
    bool NextToken(string_type& token, const string_type& delimiters)
    {
        token.clear();
        if (m_position >= m_text.size() || delimiters.empty()) {
            return false;
        }
        size_t found = m_text.find_first_of(delimiters, m_position);
        return take(token, found, 1);
    }

    // Like NextToken, with the whole of delimiter as one separator.
    bool NextTokenStr(string_type& token, const string_type& delimiter)
    {
        token.clear();
        if (m_position >= m_text.size() || delimiter.empty()) {
            return false;
        }
        size_t found = m_text.find(delimiter, m_position);
        return take(token, found, delimiter.size());
    }

    // Rest = text from the position to the end; the position moves to the end.
    // False when nothing is left. The rest is emptied first.
    bool RestOfStr(string_type& rest)
    {
        rest.clear();
        if (m_position >= m_text.size()) {
            return false;
        }
        rest = m_text.substr(m_position);
        m_position = m_text.size();
        return true;
    }

private:
    bool take(string_type& token, size_t found, size_t delimiterLength)
    {
        if (found == string_type::npos) {
            return false;
        }
        token = m_text.substr(m_position, found - m_position);
        m_position = found + delimiterLength;
        return true;
    }

    string_type m_text;
    size_t m_position;
};
