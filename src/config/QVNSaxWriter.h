// The XML text writer: builds a document in memory, in a string that is
// wiped when replaced or destroyed (documents may hold user names and
// credentials), and writes it to a file. Every start tag begins a new line;
// there is no indentation. Attribute values are escaped and element text
// with markup characters is wrapped in CDATA, so that no value can change
// the document's structure and the reader gets every value back. Belongs to
// the thread that builds the document.
#pragma once

#include <sys/types.h>

#include <string>

#include "SaxWriterIfc.h"
#include "SecureString.h"

class QVNSaxWriter : public SaxWriterIfc {
public:
    // directory ends with a path separator; the file is directory + fileName.
    QVNSaxWriter(const std::string& directory, const std::string& fileName, const std::string& rootName);
    // Wipes the document.
    ~QVNSaxWriter() override;

    QVNSaxWriter(const QVNSaxWriter&) = delete;
    QVNSaxWriter& operator=(const QVNSaxWriter&) = delete;

    // Wipes any earlier document, writes the XML declaration and opens the
    // root element (through the virtual startElement). Always 0.
    unsigned long startDocument(AttributeList* rootAttributes) override;
    // Always 0; the nesting is not checked.
    unsigned long startElement(const std::string& name, AttributeList* attributes) override;
    // Empty text adds nothing; text with "&", "<" or "]]>" goes in CDATA.
    unsigned long characters(const std::string& text) override;
    unsigned long endElement(const std::string& name) override;
    // Closes the root element on a line of its own and ends the document
    // with a line feed.
    unsigned long endDocument() override;
    // Creates the directory chain, writes the document (up to its first zero
    // character) to a temporary file in the directory and renames it over
    // the file, so the old file stays whole on any failure. 0, or
    // GLOBAL_ERROR_UNEXPECTED (logged); the document stays in memory.
    unsigned long writeDocument() override;
    const std::string& getDocument() override;

    // The text in CDATA sections; each "]]>" is split between two sections.
    std::string cdataWrapper(const std::string& text) const;

    // Permission bits of the written file. Without a call, an existing file
    // keeps its bits and a new one gets the process's default permissions.
    void setFileMode(mode_t mode);

protected:
    SecureString<std::string> m_document;
    std::string m_rootName;
    std::string m_directory;
    std::string m_fileName;

private:
    bool m_hasFileMode;
    mode_t m_fileMode;
};
