// Text holder for passwords, cookies and other sensitive texts: the characters
// are overwritten with zeros before the storage is emptied, reassigned, grown
// or released. Instantiated for std::string and std::wstring.
#pragma once

#include <cstddef>
#include <string>

// Overwrites size bytes with zeros in a way the compiler cannot drop.
void SecureZeroBytes(void* data, size_t size);

// Release function for libcurl: wipes the block's usable size, then frees it.
// Null is ignored. Only for blocks from the system allocator.
void free_callback(void* block);

template <class T>
class SecureString {
public:
    typedef typename T::value_type CharType;
    typedef typename T::traits_type Traits;

    SecureString() {}
    // Copies a terminated text; null gives the empty text.
    SecureString(const CharType* text) : m_text(text != nullptr ? text : emptyText()) {}
    // Copies exactly length characters, embedded zeros included.
    SecureString(const CharType* text, unsigned long length) : m_text(text, length) {}
    // Copy the source up to its first zero character.
    SecureString(const T& text) : m_text(text.c_str()) {}
    SecureString(const SecureString& other) : m_text(other.m_text.c_str()) {}
    ~SecureString() { Reset(m_text); }

    // Wipes the current text, then takes the source up to its first zero.
    SecureString& operator=(const SecureString& other)
    {
        if (this != &other) {
            Reset(m_text);
            m_text.assign(other.m_text.c_str());
        }
        return *this;
    }

    // Appends the added text up to its first zero. When the storage has to
    // grow, the old storage is wiped before it is given up, and 256 characters
    // of extra room are reserved.
    SecureString& operator+=(const T& added)
    {
        if (&added == &m_text) {
            SecureString copy(m_text.c_str(), m_text.length());
            return *this += copy.m_text;
        }
        const size_t addedLength = Traits::length(added.c_str());
        if (m_text.length() + addedLength >= m_text.capacity()) {
            SecureString old(m_text.c_str(), m_text.length());
            Reset(m_text);
            m_text.reserve(old.m_text.length() + addedLength + 256);
            m_text.assign(old.m_text.c_str(), old.m_text.length());
        }
        m_text.append(added.c_str(), addedLength);
        return *this;
    }

    const CharType* c_str() const { return m_text.c_str(); }
    size_t length() const { return m_text.length(); }
    operator T&() { return m_text; }
    operator const T&() const { return m_text; }

    // Zeroes the text's current characters (not its spare capacity) and empties it.
    static void Reset(T& text)
    {
        if (!text.empty()) {
            SecureZeroBytes(&text[0], text.length() * sizeof(CharType));
        }
        text.clear();
    }

    // Copies a terminated text (not null), then zeroes the caller's characters.
    static SecureString GetAndClear(const CharType* text)
    {
        if (text == nullptr) {
            return SecureString();
        }
        SecureString copy(text);
        SecureZeroBytes(const_cast<CharType*>(text), copy.length() * sizeof(CharType));
        return copy;
    }

private:
    static const CharType* emptyText()
    {
        static const CharType empty[1] = {};
        return empty;
    }

    T m_text;
};

extern template class SecureString<std::string>;
extern template class SecureString<std::wstring>;
