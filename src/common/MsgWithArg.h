// A user message: its English text (or message id), possibly holding
// conversions such as "%s" or "%1$s", and its argument strings. Text and
// arguments may carry user data: they are wiped when replaced or destroyed.
// Formatted and translated by MsgCatalog::getMessage. One owner at a time.
#pragma once

#include <list>
#include <string>

#include "SecureString.h"

class MsgWithArg {
public:
    MsgWithArg();
    // A null text is taken as the empty text.
    explicit MsgWithArg(const char* text);
    virtual ~MsgWithArg();

    // Wipes the old text, then copies the new one (null: empty).
    void setMessage(const char* text);
    bool isMessageEmpty() const;
    // The text, NUL-terminated; valid until the next change.
    const char* getMessage() const;
    // Appends a copy of the argument (null: the empty text).
    void addArgument(const char* argument);
    void addArgument(const std::string& argument);

private:
    friend class MsgCatalog;

    SecureString<std::string> m_message;
    std::list<SecureString<std::string>> m_arguments;
};
