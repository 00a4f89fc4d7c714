#include "xml_doctype.h"

const char* const XML_DOCTYPE_REFUSED =
    "XML document refused: document type declarations (DOCTYPE) are not accepted";

namespace {

// Called once the name and external identifiers of a DOCTYPE are read, before
// its subsets. Stopping the parser halts the input: nothing after this point
// is read or reported, so no entity is declared or expanded.
void refuseDoctype(void* userData, const xmlChar*, const xmlChar*, const xmlChar*)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (ctxt == nullptr)
        return;
    xmlStopParser(ctxt);
    // A stopped parse is not otherwise marked as failed: the tree reader
    // would hand back an empty document.
    ctxt->wellFormed = 0;
}

}  // namespace

void xml_refuse_doctype(xmlSAXHandler* sax)
{
    if (sax != nullptr)
        sax->internalSubset = refuseDoctype;
}

bool xml_doctype_refused(const xmlParserCtxt* ctxt)
{
    // Only refuseDoctype stops a parse of ours.
    return ctxt != nullptr && ctxt->errNo == XML_ERR_USER_STOP && ctxt->wellFormed == 0;
}
