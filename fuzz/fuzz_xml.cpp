// links: vlmclient
// max-len: 16384
// Feeds arbitrary bytes to the XML reader as a document text, with and
// without white-space trimming, into an element tree. A tree must copy and
// compare equal and dump in both forms; a document that parses, written
// back by the XML writer, must parse again with the same elements and
// attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QVNSaxWriter.h"
#include "XmlHierarchicalElement.h"
#include "XmlHierarchicalMgr.h"
#include "XmlParser.h"

namespace {

// Hands out the root, which the public look-ups never return.
class Tree : public XmlHierarchicalMgr {
public:
    const XmlHierarchicalElement* root() const { return m_root; }
};

void writeElement(QVNSaxWriter& writer, const XmlHierarchicalElement& element, bool isRoot)
{
    SaxWriterIfc::AttributeList attributes;
    element.getAttributesList(attributes);
    if (isRoot)
        writer.startDocument(&attributes);
    else
        writer.startElement(element.getElementName(), &attributes);
    writer.characters(element.getElementValue());
    for (const XmlHierarchicalElement* child : element.getChildElements())
        writeElement(writer, *child, false);
    if (isRoot)
        writer.endDocument();
    else
        writer.endElement(element.getElementName());
}

// Same names and attributes at every position; texts may differ in the
// line ends and white space that the reader normalises.
bool sameShape(const XmlHierarchicalElement& a, const XmlHierarchicalElement& b)
{
    if (a.getElementName() != b.getElementName() || a.getAttributes() != b.getAttributes() ||
        a.getChildElements().size() != b.getChildElements().size())
        return false;
    auto other = b.getChildElements().begin();
    for (const XmlHierarchicalElement* child : a.getChildElements()) {
        if (!sameShape(*child, **other++))
            return false;
    }
    return true;
}

unsigned long parse(Tree& tree, const std::string& text, bool trim)
{
    XmlParser parser(&tree, trim);
    const unsigned long result = parser.parseXml(text);
    std::string dump;
    tree.dump(dump);
    tree.dump(dump, true);
    Tree copy;
    static_cast<XmlHierarchicalMgr&>(copy) = tree;
    if (copy != tree)
        std::abort();
    tree.getDescendantValue("a");
    tree.getChild("a", "b", "");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Tree untrimmed;
    parse(untrimmed, text, false);

    Tree tree;
    if (parse(tree, text, true) != 0 || tree.root() == nullptr)
        return 0;
    QVNSaxWriter writer("", "", tree.root()->getElementName());
    writeElement(writer, *tree.root(), true);
    Tree reread;
    if (parse(reread, writer.getDocument(), true) != 0 || reread.root() == nullptr ||
        !sameShape(*tree.root(), *reread.root()))
        std::abort();
    return 0;
}
