/*
 * Implements the owning name list. Names enter one at a time or are converted from an OpenSSL name
 * stack, are compared by value when searched, and are deleted by the destructor.
 */
#include "CCertNameList.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

CCertNameList::CCertNameList(long& result)
{
    result = 0;
}

CCertNameList::~CCertNameList()
{
    for (CCertDistName* name : m_names) {
        delete name;
    }
}

long CCertNameList::AddName(CCertDistName* name)
{
    if (name == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    m_names.push_back(name);
    return 0;
}

long CCertNameList::AddStack(STACK_OF(X509_NAME)* names)
{
    if (names == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        X509_NAME* entry = sk_X509_NAME_value(names, i);
        if (entry == nullptr) {
            continue;
        }
        long rc = 0;
        // Each X509_NAME is wrapped in a new CCertDistName; a wrapper whose conversion fails is
        // deleted here, since the list never took it.
        CCertDistName* name = new CCertDistName(rc, entry);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertDistName", static_cast<unsigned int>(rc));
            delete name;
            return rc;
        }
        m_names.push_back(name);
    }
    return 0;
}

long CCertNameList::FindName(CCertDistName* name)
{
    for (CCertDistName* element : m_names) {
        // A null element ends the search with CERTSTORE_ERROR_NULL_POINTER, even if a later
        // element would match; a null name never matches.
        if (element == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        if (name != nullptr && *name == *element) {
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}
