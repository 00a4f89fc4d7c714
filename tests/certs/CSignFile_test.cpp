/*
 * Exercises CSignFile, which opens a bash script or XML file that has a hex base-size field in its
 * header, and exposes the signed base, its header fields and a TLV signature part placed after the
 * base. Open rewrites a zero size field to the file's real length in lower-case hex. SetTimestamp
 * and SetObjname edit fields inside the base, SetTlv stores the signature list, and Write emits
 * the base followed by that list, raw for bash and as a Base64 comment for XML. Reopening a
 * written file must give back the same base, TLV and fields, and a failed Open leaves the object
 * uninitialized.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CSignFile.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

std::string defaultObjname()
{
    return CSignFile::m_szQuarnTQObjnameVarDefault;
}

// A size field of 0x00000000 is read by Open as the whole file; the objname field starts with the
// class's default value.
std::string bashTemplate(const std::string& size = "0x00000000")
{
    return "#!/bin/bash\n# BASH_BASE_SIZE=" + size + "\n# QUARN_TQ_TIMESTAMP=0x0000000000000000\n# QUARN_TQ_OBJNAME=" +
           defaultObjname() + "\necho hello\nexit 0\n";
}

std::string xmlTemplate(const std::string& size = "0x00000000")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- QUARN_TQ_BASE_SIZE=" + size +
           " QUARN_TQ_TIMESTAMP=0x0000000000000000 QUARN_TQ_OBJNAME=" + defaultObjname() + " -->\n<root/>\n";
}

// Produces 0x followed by eight lower-case hex digits, the form Open writes back; for example, 413
// gives 0x0000019d.
std::string hex8(size_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned int>(value));
    return text;
}

// The first call only fills in length, so its return code is not checked.
std::vector<unsigned char> serializeSignTlv(const CCodeSignTlv& tlv)
{
    unsigned int length = 0;
    tlv.GetCodeSignTlv(nullptr, length);
    std::vector<unsigned char> bytes(length);
    EXPECT_EQ(0u, tlv.GetCodeSignTlv(bytes.data(), length));
    return bytes;
}

// Returns the signed base as text, or an empty string when GetBinary yields no data.
std::string binary(CSignFile& file)
{
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(0u, file.GetBinary(data, length));
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

// A TLV whose serialized form is 57 bytes: the marker item (47) and a
// six-byte certificate item (10).
struct SampleTlv : CCodeSignTlv {
    SampleTlv()
    {
        const unsigned char cert[] = {'c', 'e', 'r', 't', '!', '!'};
        EXPECT_EQ(0u, SetCert(cert, sizeof(cert)));
    }
};

class CSignFileTest : public ::testing::Test {
protected:
    // Writes the content into the test's temporary folder and returns the full path.
    std::string put(const std::string& name, const std::string& content)
    {
        const std::string path = m_folder / name;
        TempFolder::write(path, content);
        return path;
    }

    // Records log messages for the whole test, so failure paths can be checked by their text.
    TempFolder m_folder;
    LogRecorder m_log;
};

}  // namespace

TEST_F(CSignFileTest, TemplateOpensAsWholeFileWithCanonicalSize)
{
    for (const std::string& content : {bashTemplate(), xmlTemplate()}) {
        const std::string path = put("template", content);
        CSignFile file;
        const unsigned char cert[] = {1, 2, 3};
        CCodeSignTlv before;
        before.SetCert(cert, sizeof(cert));
        // A TLV set before Open must survive opening an unsigned template, which the comparison
        // below confirms.
        ASSERT_EQ(0u, file.SetTlv(before));

        ASSERT_EQ(0u, file.Open(path.c_str()));
        std::string expected = content;
        // Only the first 0x00000000 is the size field, and it becomes the file's length, as Open
        // rewrites it.
        const size_t at = expected.find("0x00000000");
        expected.replace(at, 10, hex8(content.size()));
        EXPECT_EQ(expected, binary(file));

        CCodeSignTlv kept;
        ASSERT_EQ(0u, file.GetTlv(kept));
        EXPECT_EQ(serializeSignTlv(before), serializeSignTlv(kept));
    }
}

TEST_F(CSignFileTest, SignAndReadBack)
{
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {{"bash", bashTemplate()}, {"xml", xmlTemplate()}};
    for (const Case& c : cases) {
        const std::string path = put(std::string(c.name) + ".in", c.content);
        const std::string signedPath = m_folder / (std::string(c.name) + ".signed");

        CSignFile signer;
        ASSERT_EQ(0u, signer.Open(path.c_str())) << c.name;
        // (1<<32)+1 sets both 32-bit halves, so the field reads 0x0000000100000001.
        ASSERT_EQ(0u, signer.SetTimestamp((1ull << 32) + 1)) << c.name;
        ASSERT_EQ(0u, signer.SetObjname("script.sh")) << c.name;
        const std::string base = binary(signer);
        EXPECT_NE(std::string::npos, base.find("QUARN_TQ_TIMESTAMP=0x0000000100000001")) << c.name;
        // The name is padded with spaces to the field's width: 9 characters plus 247 spaces make
        // 256.
        EXPECT_NE(std::string::npos, base.find("QUARN_TQ_OBJNAME=script.sh" + std::string(247, ' '))) << c.name;
        const SampleTlv tlv;
        ASSERT_EQ(0u, signer.SetTlv(tlv)) << c.name;
        ASSERT_EQ(0u, signer.Write(signedPath.c_str())) << c.name;

        const std::string written = TempFolder::read(signedPath);
        // Write keeps the base byte for byte and adds only the signature part after it.
        ASSERT_EQ(base, written.substr(0, base.size())) << c.name;
        const std::string part = written.substr(base.size());
        if (c.name == std::string("bash")) {
            const std::vector<unsigned char> bytes = serializeSignTlv(tlv);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), part);
        } else {
            // 57 TLV bytes are exactly 76 Base64 characters, then a line feed.
            ASSERT_EQ(std::string("<!--QUARN_TQ_BASE64_SIGNATURE="), part.substr(0, 30));
            // A 30-character prefix, 76 Base64 characters, a line feed and the 3-character closing
            // --> make 110 characters.
            EXPECT_EQ(30u + 76u + 1u + 3u, part.size());
            EXPECT_EQ("\n-->", part.substr(part.size() - 4));
        }

        CSignFile verifier;
        ASSERT_EQ(0u, verifier.Open(signedPath.c_str())) << c.name;
        // The reopened base stops at the recorded size, so it excludes the signature part.
        EXPECT_EQ(base, binary(verifier)) << c.name;
        CCodeSignTlv read;
        ASSERT_EQ(0u, verifier.GetTlv(read));
        EXPECT_EQ(serializeSignTlv(tlv), serializeSignTlv(read)) << c.name;
        unsigned long long time = 0;
        EXPECT_EQ(0u, verifier.GetTimestamp(time));
        EXPECT_EQ((1ull << 32) + 1, time);
        std::string name;
        EXPECT_EQ(0u, verifier.GetObjname(name));
        EXPECT_EQ("script.sh", name);

        // Signing again replaces the old signature part.
        ASSERT_EQ(0u, verifier.Write(signedPath.c_str()));
        EXPECT_EQ(written, TempFolder::read(signedPath)) << c.name;
    }
}

TEST_F(CSignFileTest, BaseSizeField)
{
    // Upper-case hex opens and is rewritten in lower case.
    std::string upper = bashTemplate();
    const std::string size = hex8(upper.size());
    std::string upperSize = size;
    for (char& ch : upperSize) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    upper.replace(upper.find("0x00000000"), 10, upperSize);
    CSignFile file;
    ASSERT_EQ(0u, file.Open(put("upper", upper).c_str()));
    // The rewritten field uses hex8's lower-case form.
    EXPECT_NE(std::string::npos, binary(file).find("BASH_BASE_SIZE=" + size));

    // Six hex characters cut at a space: the file is exactly that long.
    std::string cut = xmlTemplate("0001a0 xyz");
    ASSERT_LT(cut.size(), 0x1a0u);
    // Spaces inserted before the final line feed make the file exactly 0x1a0 = 416 bytes, so the
    // truncated size field matches its length.
    cut.insert(cut.size() - 1, std::string(0x1a0 - cut.size(), ' '));
    ASSERT_EQ(0u, file.Open(put("cut", cut).c_str()));
    // The base is all 416 bytes.
    EXPECT_EQ(0x1a0u, binary(file).size());

    struct Case {
        const char* name;
        std::string content;
    } failing[] = {
        {"larger than the file", bashTemplate("0x00ffffff")},
        {"not a hex digit", bashTemplate("0x0000000g")},
        {"no size field", "#!/bin/sh\necho hi\n"},
        {"not signable", "plain text BASH_BASE_SIZE=0x00000000\n"},
        {"bash tail is no TLV", bashTemplate(hex8(bashTemplate().size())) + "\x01\x02\x03"},
    };
    for (const Case& c : failing) {
        // The same object that opened files successfully must fail here and report
        // GLOBAL_ERROR_NOT_INITIALIZED afterwards, so a failed Open drops the earlier state.
        EXPECT_NE(0u, file.Open(put("bad", c.content).c_str())) << c.name;
        const unsigned char* data = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, file.GetBinary(data, length)) << c.name;
    }
    // A size field larger than the file gives GLOBAL_ERROR_UNKNOWN and logs the invalid length; a
    // file that does not exist gives GLOBAL_ERROR_BAD_HANDLE.
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, file.Open(put("big", bashTemplate("0x00ffffff")).c_str()));
    EXPECT_TRUE(m_log.contains("Invalid Binary Length"));
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, file.Open((m_folder / "missing").c_str()));
}

TEST_F(CSignFileTest, XmlSignaturePartSurroundings)
{
    // This is the template as Open rewrites it with its real size; its length is where the
    // signature part begins.
    const std::string base = xmlTemplate(hex8(xmlTemplate().size()));
    CSignFile signer;
    const std::string path = put("x.xml", xmlTemplate());
    ASSERT_EQ(0u, signer.Open(path.c_str()));
    ASSERT_EQ(0u, signer.SetTlv(SampleTlv()));
    ASSERT_EQ(0u, signer.Write(path.c_str()));
    const std::string part = TempFolder::read(path).substr(base.size());

    struct Case {
        const char* name;
        std::string part;
        uint32_t expected;
    } cases[] = {
        {"line feeds around the comment", "\n" + part + "\n", 0},
        {"element after the comment", part + "<extra/>", GLOBAL_ERROR_UNEXPECTED},
        {"element before the comment", "<extra/>" + part, GLOBAL_ERROR_UNEXPECTED},
        {"no comment", "QUARN_TQ_BASE64_SIGNATURE=AAAA-->", GLOBAL_ERROR_UNEXPECTED},
        {"no tag", "<!--AAAA-->", GLOBAL_ERROR_UNEXPECTED},
        {"no postfix", "<!--QUARN_TQ_BASE64_SIGNATURE=AAAA", GLOBAL_ERROR_UNEXPECTED},
        {"carriage return in text", "<!--QUARN_TQ_BASE64_SIGNATURE=AA\rAA-->", GLOBAL_ERROR_UNEXPECTED},
    };
    for (const Case& c : cases) {
        CSignFile file;
        // Line feeds around the comment are accepted. An element on either side, a missing <!--,
        // tag or -->, or a carriage return inside the Base64 text gives GLOBAL_ERROR_UNEXPECTED.
        const uint32_t rc = file.Open(put("y.xml", base + c.part).c_str());
        if (c.expected == 0) {
            EXPECT_EQ(0u, rc) << c.name;
            CCodeSignTlv tlv;
            file.GetTlv(tlv);
            EXPECT_EQ(serializeSignTlv(SampleTlv()), serializeSignTlv(tlv)) << c.name;
        } else {
            EXPECT_EQ(c.expected, rc) << c.name;
        }
    }
}

TEST_F(CSignFileTest, FieldsAreReadFromTheSignedBaseOnly)
{
    // A template without a signing-time field, signed; then a TLV item that
    // holds such a field's text is appended to the unsigned tail.
    std::string content = "#!/bin/bash\n# BASH_BASE_SIZE=0x00000000\nexit 0\n";
    const std::string path = put("s.sh", content);
    CSignFile signer;
    ASSERT_EQ(0u, signer.Open(path.c_str()));
    SampleTlv tlv;
    const std::string forged = "QUARN_TQ_TIMESTAMP=0x00000000ffffffff";
    // The forged field text sits inside a TLV item in the tail after the base.
    tlv.AddImCert(reinterpret_cast<const unsigned char*>(forged.data()), static_cast<unsigned int>(forged.size()));
    ASSERT_EQ(0u, signer.SetTlv(tlv));
    ASSERT_EQ(0u, signer.Write(path.c_str()));

    CSignFile verifier;
    ASSERT_EQ(0u, verifier.Open(path.c_str()));
    unsigned long long time = 7;
    // The base has no such field, so GetTimestamp returns GLOBAL_ERROR_BAD_HANDLE and leaves time
    // at 7; the text in the tail is ignored.
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, verifier.GetTimestamp(time));
    EXPECT_EQ(7u, time);
}

TEST_F(CSignFileTest, ObjnameField)
{
    CSignFile file;
    ASSERT_EQ(0u, file.Open(put("t.sh", bashTemplate()).c_str()));
    // GetObjname stops at the first space, the same character used to pad the field, so only "two"
    // comes back.
    ASSERT_EQ(0u, file.SetObjname("two words"));
    std::string name;
    EXPECT_EQ(0u, file.GetObjname(name));
    EXPECT_EQ("two", name);

    const std::string before = binary(file);
    // 257 characters exceed the field's width, so they are refused and the base is left unchanged.
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, file.SetObjname(std::string(257, 'n')));
    EXPECT_EQ(before, binary(file));
    EXPECT_EQ(0u, file.SetObjname(std::string(256, 'n')));
    EXPECT_EQ(0u, file.GetObjname(name));
    EXPECT_EQ(std::string(256, 'n'), name);

    CSignFile empty;
    // Without a successful Open, the field calls return GLOBAL_ERROR_UNKNOWN.
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, empty.GetObjname(name));
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, empty.SetTimestamp(1));
}

TEST_F(CSignFileTest, NumberConversions)
{
    std::string text;
    // 0xabc prints as eight hex digits and the 64-bit value as sixteen, both with a 0x prefix.
    CSignFile::convertNumberToString(0xabcu, text);
    EXPECT_EQ("0x00000abc", text);
    CSignFile::convertNumberToString(0x1234567890abcdefull, text);
    EXPECT_EQ("0x1234567890abcdef", text);

    struct Case {
        const char* text;
        uint32_t rc;
        unsigned int value;
    } cases[] = {
        {"0x0000ABcd", 0, 0xabcd}, {"0X10", 0, 0x10}, {"ff", 0, 0xff},       {"0x", GLOBAL_ERROR_UNKNOWN, 9},
        {"", GLOBAL_ERROR_UNKNOWN, 9}, {"0x1g", GLOBAL_ERROR_UNKNOWN, 9}, {"0x100000000", GLOBAL_ERROR_UNKNOWN, 9},
    };
    // Parsing accepts an optional 0x or 0X prefix and digits of either case. An empty string, a
    // bare prefix, a non-hex digit or a value above 32 bits fails and leaves value at 9.
    for (const Case& c : cases) {
        unsigned int value = 9;
        EXPECT_EQ(c.rc, CSignFile::convertStringToNumber(c.text, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

TEST_F(CSignFileTest, FileTypeTests)
{
    struct Case {
        const char* content;
        bool bash;
        bool xml;
    } cases[] = {
        {"#!/bin/bash", false, false},  // 11 bytes: too short to tell
        {"#!/bin/bash\n", true, false},
        {"#!/bin/sh\necho", true, false},
        {"#!/usr/bin/env python\n", false, false},
        {"<?xml version=", false, false},
        {"<?xml version=\"1.0\"?>", false, true},
        {"<?XML version=\"1.0\"?>", false, false},
    };
    // 11 bytes of #!/bin/bash are refused while 12 are accepted. The 14-byte start of an XML
    // prolog is refused and the full prolog accepted, and the prolog match depends on case.
    for (const Case& c : cases) {
        const std::string path = put("f", c.content);
        EXPECT_EQ(c.bash, CSignFile::IsBashFile(path.c_str())) << c.content;
        EXPECT_EQ(c.xml, CSignFile::IsXmlFile(path.c_str())) << c.content;
    }
    EXPECT_FALSE(CSignFile::IsBashFile(nullptr));
    EXPECT_FALSE(CSignFile::IsXmlFile((m_folder / "missing").c_str()));
    // A file that cannot be opened logs an fopen failure with the file's name.
    EXPECT_TRUE(m_log.contains("fopen failed: File ["));

    CSignFile file;
    CSignFile::SignFileType type = CSignFile::SIGN_FILE_TYPE_BASH;
    // Before Open, getFileType fails, sets type to UNKNOWN and logs that the object is not
    // initialized.
    EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, file.getFileType(type));
    EXPECT_EQ(CSignFile::SIGN_FILE_TYPE_UNKNOWN, type);
    EXPECT_FALSE(file.isBashFile());
    EXPECT_TRUE(m_log.contains("CSignFile not initialized"));
    ASSERT_EQ(0u, file.Open(put("x", xmlTemplate()).c_str()));
    EXPECT_EQ(0u, file.getFileType(type));
    EXPECT_EQ(CSignFile::SIGN_FILE_TYPE_XML, type);
    EXPECT_FALSE(file.isElfFile());
    unsigned long long time = 0;
    // The ELF timestamp read reports GLOBAL_ERROR_NOT_IMPLEMENTED.
    EXPECT_EQ(GLOBAL_ERROR_NOT_IMPLEMENTED, file.getTimestamp_ELF(time));
}

TEST_F(CSignFileTest, WriteWithoutAFile)
{
    CSignFile file;
    EXPECT_NE(0u, file.Open(put("bad", "not signable").c_str()));
    // After a failed Open there is no file type to sign for, so Write returns
    // GLOBAL_ERROR_BAD_PARAMETER and logs that no signable type was found.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, file.Write((m_folder / "out").c_str()));
    EXPECT_TRUE(m_log.contains("Unable to find a signable file type for file"));
}
