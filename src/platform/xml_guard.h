// Guards shared by every libxml2 parse of a document from outside (the SAX
// reader of config and the property-list reader), against documents that cost
// far more to read than their size:
// - A document type declaration: none of the system's documents declares
//   one, and libxml2 keeps the entities of an internal subset even for SAX
//   callers that handle no entities, replaying their text at each reference:
//   a small document could expand to gigabytes. Parses therefore stop at
//   "<!DOCTYPE", before any declaration of an internal or external subset is
//   read.
// - An element with very many attributes: libxml2 compares each attribute
//   name with every earlier one of the element, so its time grows with the
//   square of their number (150,000 attributes, 1.5 MiB, take about 40 s).
//   One linear pass over the document's characters refuses it before the
//   library reads it.
// - A document with very many distinct names: libxml2 keeps every element,
//   attribute and instruction-target name in a dictionary that stops
//   growing, so each new name costs more than the last (4 MiB of distinct
//   empty elements take seconds). The same linear pass counts the distinct
//   names and refuses the document past a bound.
// - A document with very many errors: the library goes on after its first
//   fatal error and reports every later one (millions for a few MiB of
//   undeclared entity references). The first fatal error ends the parse.
#pragma once

#include <cstddef>

// libxml2's parser types, as its headers declare them (users of the check
// alone need no libxml2 headers).
struct _xmlSAXHandler;
struct _xmlParserCtxt;

// Reasons of a refusal, for the caller's log line or error text.
extern const char* const XML_DOCTYPE_REFUSED;
// "... an element carries more than XML_MAX_ATTRIBUTES attributes"
extern const char* const XML_ATTRIBUTES_REFUSED;
// The check below reads the characters of UTF-8, ASCII and single-byte
// encodings, UTF-16 and UCS-4; a document that the library would read in
// any other encoding (EBCDIC, UTF-7, ISO-2022, Shift_JIS, ...) could hide
// its markup from it and is refused.
extern const char* const XML_ENCODING_REFUSED;

// "... it uses more than XML_MAX_NAMES distinct names"
extern const char* const XML_NAMES_REFUSED;

// "... its file is larger than XML_MAX_DOCUMENT_BYTES"
extern const char* const XML_FILE_SIZE_REFUSED;

// Most bytes of one document: a gateway's reply (its decoded body) or an XML
// file (a profile, a preference or local policy file). The system's
// documents are a few KiB.
constexpr size_t XML_MAX_DOCUMENT_BYTES = 4u << 20;

// Most attributes that one element may carry. The system's documents carry
// a handful.
constexpr size_t XML_MAX_ATTRIBUTES = 256;

// Most distinct names (of elements, attributes and processing-instruction
// targets, counted together) that one document may use. The richest of the
// system's documents (a client profile) uses about 60, and all of its kinds
// of documents together fewer than 200; at this bound the library's look-ups
// cost a few milliseconds.
constexpr size_t XML_MAX_NAMES = 4096;

// Reads the whole document as libxml2 will (the same encoding, from the
// first bytes and the XML declaration), in time linear in its length: the
// reason of its refusal, or null when it may be parsed. Every start tag
// counts the quoted values it holds, and every start tag and instruction
// the names it uses; comments, CDATA sections and
// processing instructions are skipped to their ends, and a "<" always
// begins new markup, as it does for the library.
const char* xml_check_document(const char* bytes, size_t length);

// Sets the table's document-type entry (internalSubset, which libxml2 calls
// for every DOCTYPE, with or without subsets) to one that stops the parse and
// marks the document as not well formed; the parse then fails. The other
// entries are left as they are. The parse's user data must be its context,
// libxml2's default.
void xml_refuse_doctype(_xmlSAXHandler* sax);

// True when the parse of ctxt was stopped by that entry; false for null.
bool xml_doctype_refused(const _xmlParserCtxt* ctxt);

// For a parse's error handler, with the context the library passes it (the
// parse's user data, libxml2's default): when the error just reported is
// fatal, stops the parse, so that nothing after it is read or reported. The
// error stays the context's last error and error number.
void xml_end_parse_on_fatal_error(void* ctx);
