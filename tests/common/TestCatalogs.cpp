/*
 * Builds compiled message catalogues for tests. WriteCatalog turns id/translation pairs into PO
 * text, with a header entry naming the charset, and passes it to WritePo. WritePo writes the PO
 * file under <root>/<locale>/<category>, runs msgfmt on it in the requested byte order, deletes
 * the PO and returns the .mo path. It throws when msgfmt fails. ReadBytes and WriteBytes let tests
 * load that file, change bytes and write it back.
 */
#include "TestCatalogs.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testcatalogs {

namespace {

// Wraps text in double quotes for PO, putting a backslash before '"' and '\' and writing each
// newline as \n; for example a"b becomes "a\"b".
std::string poQuote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace

// Makes each prefix that ends before a '/', then the whole path; starting at 1 skips the empty
// prefix before a leading '/'. For /tmp/a/b that gives /tmp, /tmp/a and /tmp/a/b. Errors, such as
// a folder that already exists, are ignored.
void MakeDirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/')
            ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

std::string WritePo(const std::string& root, const std::string& locale, const std::string& domain,
                    const std::string& poBody, bool otherByteOrder, const std::string& category)
{
    std::string folder = root + "/" + locale + "/" + category;
    MakeDirs(folder);
    std::string po = folder + "/" + domain + ".po";
    std::string mo = folder + "/" + domain + ".mo";
    {
        std::ofstream out(po);
        out << poBody;
    }
    const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    // The host's order is used unless otherByteOrder is set: on a little-endian host, false gives
    // "little" and true gives "big".
    std::string order = (little != otherByteOrder) ? "little" : "big";
    std::string command = "msgfmt --endianness=" + order + " -o '" + mo + "' '" + po + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("msgfmt failed: " + command);
    ::unlink(po.c_str());
    return mo;
}

std::string WriteCatalog(const std::string& root, const std::string& locale, const std::string& domain,
                         const Pairs& pairs, bool otherByteOrder, const std::string& charset)
{
    // The empty msgid carries the header, whose Content-Type names the charset.
    std::string body = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=" + charset + "\\n\"\n\n";
    for (const auto& p : pairs)
        body += "msgid " + poQuote(p.first) + "\nmsgstr " + poQuote(p.second) + "\n\n";
    return WritePo(root, locale, domain, body, otherByteOrder);
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testcatalogs
