// Owning list of distinguished names in insertion order, such as the
// acceptable issuers a TLS server names. Belongs to one thread at a time.
#pragma once

#include <openssl/x509.h>

#include <list>

#include "CCertDistName.h"

class CCertNameList {
public:
    explicit CCertNameList(long& result);
    ~CCertNameList();
    CCertNameList(const CCertNameList&) = delete;
    CCertNameList& operator=(const CCertNameList&) = delete;

    // Appends and takes ownership; null: CERTSTORE_ERROR_NULL_POINTER.
    long AddName(CCertDistName* name);
    // Appends each non-null name of the stack; stops at the first that
    // cannot be taken, keeping those added before it.
    long AddStack(STACK_OF(X509_NAME)* names);
    // 0 when an element equals name, else CERTSTORE_ERROR_CERT_NOT_FOUND.
    long FindName(CCertDistName* name);

private:
    std::list<CCertDistName*> m_names;
};
