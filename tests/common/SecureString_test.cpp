/*
 * Tests the SecureString wrapper over std::string and std::wstring. The tests check that text is
 * zeroed on destruction and on Reset, and that only the length constructor keeps text past an
 * embedded zero. They also check self-assignment and self-append, the growth rule when an append
 * reaches the capacity, and GetAndClear, which zeroes its source buffer. The destruction test
 * builds the object in stack storage so that the zeroed bytes can still be read without touching
 * freed memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "SecureString.h"

typedef SecureString<std::string> SecureStringA;
typedef SecureString<std::wstring> SecureStringW;

TEST(SecureString, DestructorZeroesTheHeldCharacters)
{
    // A short text lives inside the object, so its bytes can be read after
    // the destructor has run.
    alignas(SecureStringA) unsigned char storage[sizeof(SecureStringA)];
    SecureStringA* s = new (storage) SecureStringA("abc");
    const char* chars = s->c_str();
    // These two checks stop the test if the library keeps even a short text outside the object,
    // where reading it after destruction would not be meaningful.
    ASSERT_GE(chars, reinterpret_cast<const char*>(storage));
    ASSERT_LT(chars, reinterpret_cast<const char*>(storage + sizeof(storage)));
    // Only the destructor is called, with no delete, because the object lives in the stack array.
    s->~SecureStringA();
    EXPECT_EQ(0, chars[0]);
    EXPECT_EQ(0, chars[1]);
    EXPECT_EQ(0, chars[2]);
}

TEST(SecureString, ResetZeroesTheCurrentLengthAndEmpties)
{
    std::string text(40, 'x');
    const char* chars = text.data();
    // 40 characters is longer than a short text kept inside the object, so this checks zeroing of
    // text held in separate storage.
    SecureStringA::Reset(text);
    EXPECT_TRUE(text.empty());
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, chars[i]) << i;
    }
}

TEST(SecureString, EmbeddedZeroEndsTheTextExceptForTheLengthConstructor)
{
    const std::string withZero("ab\0cd", 5);

    // Only this constructor takes an explicit length, so it keeps all 5 characters, including the
    // zero.
    SecureStringA whole(withZero.data(), 5ul);
    EXPECT_EQ(5u, whole.length());
    EXPECT_EQ(withZero, static_cast<std::string&>(whole));

    SecureStringA fromString(withZero);
    EXPECT_EQ("ab", static_cast<std::string&>(fromString));

    SecureStringA copied(whole);
    EXPECT_EQ("ab", static_cast<std::string&>(copied));

    SecureStringA assigned("previous");
    assigned = whole;
    EXPECT_EQ("ab", static_cast<std::string&>(assigned));

    SecureStringA appended("x");
    appended += withZero;
    EXPECT_EQ("xab", static_cast<std::string&>(appended));
}

TEST(SecureString, SelfAssignmentAndSelfAppendKeepTheText)
{
    SecureStringA s("secret");
    SecureStringA& alias = s;
    s = alias;
    EXPECT_STREQ("secret", s.c_str());
    // Appending the object to itself must copy the old 6 characters before growing, which gives
    // "secretsecret".
    s += static_cast<std::string&>(s);
    EXPECT_STREQ("secretsecret", s.c_str());
}

// Checks the growth rule for both character types. Appending up to one below the capacity stays in
// the same buffer, while reaching the capacity moves the text to storage with at least 256
// characters to spare. For example, with capacity 15 and length 10, appending 4 stays put, while
// appending 5 needs a capacity of at least 10 + 5 + 256 = 271.
template <class S>
void expectGrowthAtCapacity(const typename S::CharType* start, const typename S::CharType* fill)
{
    typedef typename S::CharType C;
    typedef std::basic_string<C> Text;
    S inPlace(start);
    S grown(start);
    const size_t capacity = static_cast<Text&>(grown).capacity();
    const size_t length = grown.length();
    // There must be room for at least one character to be appended in place.
    ASSERT_LT(length + 1, capacity);

    // One below the capacity: appended in place.
    const C* before = inPlace.c_str();
    inPlace += Text(fill, capacity - length - 1);
    // The same pointer shows that the text was not moved.
    EXPECT_EQ(before, inPlace.c_str());
    EXPECT_EQ(capacity, static_cast<Text&>(inPlace).capacity());

    // Exactly at the capacity: moved to storage with 256 characters to spare.
    const size_t exact = capacity - length;
    grown += Text(fill, exact);
    EXPECT_EQ(Text(start) + Text(fill, exact), static_cast<Text&>(grown));
    EXPECT_GE(static_cast<Text&>(grown).capacity(), length + exact + 256);
}

TEST(SecureString, AppendReachingTheCapacityMovesWithSpareRoom)
{
    expectGrowthAtCapacity<SecureStringA>("abcdefghij", "0123456789012345678901234567890");
    expectGrowthAtCapacity<SecureStringW>(L"a", L"0123456789012345678901234567890");
}

TEST(SecureString, GetAndClearCopiesThenZeroesTheBuffer)
{
    // The array holds 6 characters including the terminator, and the loop checks that the 5 text
    // characters were zeroed.
    char buffer[] = "hello";
    SecureStringA taken = SecureStringA::GetAndClear(buffer);
    EXPECT_STREQ("hello", taken.c_str());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(0, buffer[i]) << i;
    }

    wchar_t wide[] = L"pw";
    SecureStringW wideTaken = SecureStringW::GetAndClear(wide);
    EXPECT_EQ(std::wstring(L"pw"), static_cast<std::wstring&>(wideTaken));
    EXPECT_EQ(0, wide[0]);
    EXPECT_EQ(0, wide[1]);
}

TEST(SecureString, FreeCallbackIgnoresNullAndReleasesBlocks)
{
    // A null pointer must be accepted without effect.
    free_callback(nullptr);
    char* block = static_cast<char*>(std::malloc(100));
    ASSERT_NE(nullptr, block);
    std::memset(block, 'k', 100);
    free_callback(block);  // AddressSanitizer reports a wrong size or a double free
}
