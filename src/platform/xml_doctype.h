// Refusal of XML document type declarations, shared by every libxml2 parse.
// None of the system's documents declares a document type, and libxml2 keeps
// the entities of an internal subset even for SAX callers that handle no
// entities, replaying their text at each reference: a small document could
// expand to gigabytes. Parses therefore stop at "<!DOCTYPE", before any
// declaration of an internal or external subset is read.
#pragma once

#include <libxml/parser.h>

// The reason of the refusal, for the caller's log line or error text.
extern const char* const XML_DOCTYPE_REFUSED;

// Sets the table's document-type entry (internalSubset, which libxml2 calls
// for every DOCTYPE, with or without subsets) to one that stops the parse and
// marks the document as not well formed; the parse then fails. The other
// entries are left as they are. The parse's user data must be its context,
// libxml2's default.
void xml_refuse_doctype(xmlSAXHandler* sax);

// True when the parse of ctxt was stopped by that entry; false for null.
bool xml_doctype_refused(const xmlParserCtxt* ctxt);
