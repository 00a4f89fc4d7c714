/*
 * Checks the generated return-code name table g_errorTables against ReturnCodeTable.def, which is
 * expanded twice through X-macros: once into kAllCodes, a list of every constant with its name,
 * and once into kDefinedSizes, the expected name count of each module. A code is 0xFE000000 plus
 * the module shifted left by 16 plus an index, and textOfCode inverts that to look up a name. Each
 * defined module must hold ten shared names, its own names and a final _ERROR_UNKNOWN. Unused
 * modules hold one dummy name, and an end row with no names follows module 265.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ReturnCodeTable.h"
#include "ReturnCodes.h"

namespace {

std::string textOf(uint32_t module, uint32_t index)
{
    // Each lookup that misses returns a marker text instead of reading outside the table: a bad
    // module, a row with no names, or an index past the row.
    if (module >= g_errorTablesCount)
        return "<no module>";
    const ErrorTableRow& row = g_errorTables[module];
    if (row.names == nullptr || index >= row.count || row.names[index] == nullptr)
        return "<no name>";
    return row.names[index];
}

std::string textOfCode(uint32_t code)
{
    // For example, 0xFE370032 minus 0xFE000000 is 0x00370032, which gives module 0x37 (55) and
    // index 0x32 (50). A code below the base wraps around to a module far past the table, so it
    // yields "<no module>".
    return textOf((code - 0xFE000000u) >> 16, code & 0xFFFFu);
}

std::string bareName(const std::string& text)
{
    // A table entry may be "NAME:description"; find returns npos when there is no colon, and then
    // the whole text is kept.
    return text.substr(0, text.find(':'));
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every constant of ReturnCodes.h with its name, straight from the .def.
struct NamedCode {
    const char* name;
    uint32_t code;
    // SUCCESS constants are all 0, so their module cannot be worked out from the code and is
    // stored here.
    uint32_t successModule;  // module of a <PREFIX>_SUCCESS entry (its code is 0), else ~0
};

constexpr uint32_t kNotSuccess = ~0u;

// Each module starts with its SUCCESS name and nine shared error names, in the order the table
// puts them at indices 0 to 9.
#define RC_MODULE(number, PREFIX)                                                                 \
    {#PREFIX "_SUCCESS", PREFIX##_SUCCESS, number},                                              \
    {#PREFIX "_ERROR_NOT_IMPLEMENTED", PREFIX##_ERROR_NOT_IMPLEMENTED, kNotSuccess},             \
    {#PREFIX "_ERROR_BAD_PARAMETER", PREFIX##_ERROR_BAD_PARAMETER, kNotSuccess},                 \
    {#PREFIX "_ERROR_BAD_HANDLE", PREFIX##_ERROR_BAD_HANDLE, kNotSuccess},                       \
    {#PREFIX "_ERROR_MEMALLOC_FAILED", PREFIX##_ERROR_MEMALLOC_FAILED, kNotSuccess},             \
    {#PREFIX "_ERROR_NULL_POINTER", PREFIX##_ERROR_NULL_POINTER, kNotSuccess},                   \
    {#PREFIX "_ERROR_INSUFFICIENT_BUFFER", PREFIX##_ERROR_INSUFFICIENT_BUFFER, kNotSuccess},     \
    {#PREFIX "_ERROR_NOT_INITIALIZED", PREFIX##_ERROR_NOT_INITIALIZED, kNotSuccess},             \
    {#PREFIX "_ERROR_ALREADY_INITIALIZED", PREFIX##_ERROR_ALREADY_INITIALIZED, kNotSuccess},     \
    {#PREFIX "_ERROR_UNEXPECTED", PREFIX##_ERROR_UNEXPECTED, kNotSuccess},
#define RC_NAME(NAME) {#NAME, NAME, kNotSuccess},
#define RC_NAME_NOTE(NAME, note) {#NAME, NAME, kNotSuccess},
// _ERROR_UNKNOWN closes each module, so it is always the module's last name.
#define RC_END(PREFIX) {#PREFIX "_ERROR_UNKNOWN", PREFIX##_ERROR_UNKNOWN, kNotSuccess},
#define RC_UNUSED(first, last)
const NamedCode kAllCodes[] = {
#include "ReturnCodeTable.def"
};
#undef RC_MODULE
#undef RC_NAME
#undef RC_NAME_NOTE
#undef RC_END
#undef RC_UNUSED

// Number of names each module of the .def should hold, and which numbers
// are unused.
struct ModuleSize {
    uint32_t module;
    uint32_t count;
};
// The second expansion counts names: a module with three RC_NAME lines becomes {number, 11 +1 +1
// +1}, which is 14. That is the ten shared names, the unknown name and the three module names.
#define RC_MODULE(number, PREFIX) {number, 11
#define RC_NAME(NAME) +1
#define RC_NAME_NOTE(NAME, note) +1
#define RC_END(PREFIX) },
#define RC_UNUSED(first, last)
const ModuleSize kDefinedSizes[] = {
#include "ReturnCodeTable.def"
};
#undef RC_MODULE
#undef RC_NAME
#undef RC_NAME_NOTE
#undef RC_END
#undef RC_UNUSED

bool isDefinedModule(uint32_t module)
{
    for (const ModuleSize& m : kDefinedSizes) {
        if (m.module == module)
            return true;
    }
    return false;
}

TEST(ReturnCodeTableExamples, CodesFromTheLoggerDescription)
{
    EXPECT_EQ(textOfCode(0xFE370032u), "CTRANSPORT_ERROR_USER_CERT_PASSWORD");
    EXPECT_EQ(textOfCode(0xFF080002u), "TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER");
    // Module 0, index 10: the first module-specific name after the ten shared ones.
    EXPECT_EQ(textOfCode(0xFE00000Au), "GLOBAL_ERROR_NO_INSTANCE");
    // textOf returns the full entry, with its description after the colon.
    EXPECT_EQ(textOf(1, 12), "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out.");
    // Module 3 is not defined, so it holds only the dummy name.
    EXPECT_EQ(textOf(3, 0), "DUMMY_ERROR_NOT_IMPLEMENTED");
}

TEST(ReturnCodeTableExamples, ConstantValues)
{
    // 0xFE000000 + (264 << 16) + 2 = 0xFE000000 + 0x01080000 + 2 = 0xFF080002.
    EXPECT_EQ(VLM_RETURN_CODE(264, 2), 0xFF080002u);
    EXPECT_EQ(VLM_RETURN_CODE(0, 0), 0xFE000000u);
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, 0xFE000002u);
    EXPECT_EQ(THREAD_ERROR_CREATE_FAILED, 0xFE34000Au);
    EXPECT_EQ(CTRANSPORT_ERROR_USER_CERT_PASSWORD, 0xFE370032u);
    EXPECT_EQ(TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER, 0xFF080002u);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, 0xFE01000Cu);
    EXPECT_EQ(GLOBAL_SUCCESS, 0u);
    EXPECT_EQ(TLV_SUCCESS, 0u);
}

TEST(ReturnCodeTableShape, RowsAndEndRow)
{
    // 266 module rows, 0 to 265, plus an end row with no names.
    ASSERT_EQ(g_errorTablesCount, 267u);
    EXPECT_EQ(g_errorTables[266].count, 0u);
    EXPECT_EQ(g_errorTables[266].names, nullptr);
    for (uint32_t module = 0; module < 266; ++module) {
        SCOPED_TRACE(module);
        const ErrorTableRow& row = g_errorTables[module];
        ASSERT_NE(row.names, nullptr);
        ASSERT_GT(row.count, 0u);
        for (uint32_t index = 0; index < row.count; ++index)
            ASSERT_NE(row.names[index], nullptr) << "index " << index;
    }
}

TEST(ReturnCodeTableShape, RowCountsMatchTheDefinitions)
{
    for (const ModuleSize& m : kDefinedSizes) {
        SCOPED_TRACE(m.module);
        EXPECT_EQ(g_errorTables[m.module].count, m.count);
        const std::string last = g_errorTables[m.module].names[m.count - 1];
        EXPECT_TRUE(endsWith(last, "_ERROR_UNKNOWN")) << last;
    }
}

TEST(ReturnCodeTableShape, UnusedModulesHoldTheDummyName)
{
    for (uint32_t module = 0; module < 266; ++module) {
        if (isDefinedModule(module))
            continue;
        SCOPED_TRACE(module);
        // Every module missing from the .def holds one dummy name.
        EXPECT_EQ(g_errorTables[module].count, 1u);
        EXPECT_STREQ(g_errorTables[module].names[0], "DUMMY_ERROR_NOT_IMPLEMENTED");
    }
}

TEST(ReturnCodeTableShape, RealModulesFollowTheNamingRule)
{
    static const char* const kShared[] = {
        "_SUCCESS",
        "_ERROR_NOT_IMPLEMENTED",
        "_ERROR_BAD_PARAMETER",
        "_ERROR_BAD_HANDLE",
        "_ERROR_MEMALLOC_FAILED",
        "_ERROR_NULL_POINTER",
        "_ERROR_INSUFFICIENT_BUFFER",
        "_ERROR_NOT_INITIALIZED",
        "_ERROR_ALREADY_INITIALIZED",
        "_ERROR_UNEXPECTED",
    };
    for (const ModuleSize& m : kDefinedSizes) {
        const ErrorTableRow& row = g_errorTables[m.module];
        const std::string first = row.names[0];
        ASSERT_TRUE(endsWith(first, "_SUCCESS")) << first;
        // For example, "TLV_SUCCESS" gives the prefix "TLV".
        const std::string prefix = first.substr(0, first.size() - std::strlen("_SUCCESS"));
        SCOPED_TRACE(prefix);
        // At least the ten shared names plus _ERROR_UNKNOWN.
        ASSERT_GE(row.count, 11u);
        for (uint32_t index = 0; index < 10; ++index)
            EXPECT_EQ(row.names[index], prefix + kShared[index]);
        EXPECT_EQ(row.names[row.count - 1], prefix + "_ERROR_UNKNOWN");
        // Only the module's own names between the shared block and the last name are checked here.
        for (uint32_t index = 10; index + 1 < row.count; ++index) {
            const std::string name = bareName(row.names[index]);
            // rfind with position 0 tests whether the name starts with the prefix.
            EXPECT_EQ(name.rfind(prefix + "_ERROR_", 0), 0u) << name;
            // A placeholder name states its own index.
            const std::string reserved = prefix + "_ERROR_RESERVED_";
            if (name.rfind(reserved, 0) == 0) {
                // For example, a placeholder at index 12 must be named <PREFIX>_ERROR_RESERVED_12.
                EXPECT_EQ(name.substr(reserved.size()), std::to_string(index));
            }
        }
    }
}

TEST(ReturnCodeConstants, EveryConstantNamesItsOwnTableEntry)
{
    for (const NamedCode& c : kAllCodes) {
        SCOPED_TRACE(c.name);
        // A success constant is checked by the name at index 0 of its module, since its code of 0
        // cannot be decoded.
        if (c.successModule != kNotSuccess) {
            EXPECT_EQ(c.code, 0u);
            EXPECT_EQ(textOf(c.successModule, 0), c.name);
            continue;
        }
        // A code below the base would wrap in textOfCode, so the loop stops here instead.
        ASSERT_GE(c.code, 0xFE000000u);
        EXPECT_EQ(bareName(textOfCode(c.code)), c.name);
    }
}

// Name counts that the component descriptions state for their modules.
TEST(ReturnCodeConstants, StatedModuleSizes)
{
    // Expected counts given independently of the .def, to catch a .def that drifts from its
    // descriptions.
    static const ModuleSize kStated[] = {
        {0, 15},   {1, 20},   {15, 14},  {16, 15},  {20, 16},  {43, 59},  {48, 17},
        {52, 20},  {53, 15},  {57, 16},  {83, 18},  {89, 12},  {115, 15}, {140, 15},
        {141, 12}, {142, 12}, {158, 14}, {209, 12}, {222, 14},
        // Stated by their last index (the "unknown" name).
        {17, 20},  {50, 20},  {55, 78},  {114, 13},
    };
    for (const ModuleSize& m : kStated) {
        SCOPED_TRACE(m.module);
        EXPECT_EQ(g_errorTables[m.module].count, m.count);
    }
}

}  // namespace
