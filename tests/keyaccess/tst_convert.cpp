/*
 * Table-driven checks of the key-access text conversions. kIntegerCases pairs each input text with
 * either the value TextToInteger must return or the KeyError number it must throw, and
 * textToInteger walks that table; for a failing row it also checks that the error's description is
 * the fixed text for its kind. integerToText checks zero, one ordinary value and both 16-bit
 * limits, and flags checks FlagFromText and FlagToText. main runs the three groups on one
 * minitest::Suite and returns its finish result as the exit code.
 */
#include "keyaccess/convert.h"
#include "keyaccess/keyerror.h"

#include "../support/minitest.h"

#include <optional>
#include <string>

using keyaccess::KeyError;

namespace {

// One table row. text is fed to TextToInteger. When value is set, the call must succeed with that
// value; otherwise it must throw a KeyError whose number equals error. Success rows leave error at
// 0, and it is never read for them.
struct IntegerCase
{
    const char *text;
    std::optional<int> value; // empty: the conversion fails
    int error = 0;
};

// Ordinary numeric conversion: blanks, sign, fraction, exponent, &H/&O, halves to even.
const IntegerCase kIntegerCases[] = {
    {"0", 0}, {"7", 7}, {" 7 ", 7}, {"\t7\t", 7}, {"+12", 12}, {"-12", -12}, {"-0", 0},
    {"12.5", 12}, {"13.5", 14}, {"2.5", 2}, {"3.5", 4}, {"-2.5", -2}, {"-3.5", -4}, {"0.5", 0},
    {"0.51", 1}, {"2.50000000000000000001", 3}, {".5", 0}, {"5.", 5}, {"1e3", 1000}, {"1E+3", 1000},
    {"12345e-2", 123}, {"1e-99999", 0}, {"0e99999", 0}, {"32767", 32767}, {"-32768", -32768},
    {"32767.4", 32767}, {"-32768.5", -32768},
    {"000000000000000000000000000000000000000000000000000000000000000000000012", 12}, {"&H10", 16},
    {"&hff", 255}, {"&H7FFF", 32767}, {"&H8000", -32768}, {"&HFFFF", -1}, {"&HFFFFFFFF", -1},
    {"&O17", 15}, {"&o177777", -1}, {"32767.5", std::nullopt, keyaccess::errc::Overflow},
    {"32768", std::nullopt, keyaccess::errc::Overflow},
    {"-32769", std::nullopt, keyaccess::errc::Overflow},
    {"-32768.51", std::nullopt, keyaccess::errc::Overflow},
    {"1e5", std::nullopt, keyaccess::errc::Overflow},
    {"1e999999999999", std::nullopt, keyaccess::errc::Overflow},
    {"99999999999999999999999999999999999999999999", std::nullopt, keyaccess::errc::Overflow},
    {"&H10000", std::nullopt, keyaccess::errc::Overflow},
    {"&H123456789", std::nullopt, keyaccess::errc::Overflow},
    {"", std::nullopt, keyaccess::errc::TypeMismatch},
    {"   ", std::nullopt, keyaccess::errc::TypeMismatch},
    {"abc", std::nullopt, keyaccess::errc::TypeMismatch},
    {"12a", std::nullopt, keyaccess::errc::TypeMismatch},
    {"1 2", std::nullopt, keyaccess::errc::TypeMismatch},
    {"1.2.3", std::nullopt, keyaccess::errc::TypeMismatch},
    {".", std::nullopt, keyaccess::errc::TypeMismatch},
    {"+", std::nullopt, keyaccess::errc::TypeMismatch},
    {"- 5", std::nullopt, keyaccess::errc::TypeMismatch},
    {"1e", std::nullopt, keyaccess::errc::TypeMismatch},
    {"1e+", std::nullopt, keyaccess::errc::TypeMismatch},
    {"&H", std::nullopt, keyaccess::errc::TypeMismatch},
    {"&HG", std::nullopt, keyaccess::errc::TypeMismatch},
    {"&O8", std::nullopt, keyaccess::errc::TypeMismatch},
    {"-&H1", std::nullopt, keyaccess::errc::TypeMismatch},
    {"\xEF\xBC\x91", std::nullopt, keyaccess::errc::TypeMismatch}, // full-width digit one
};

// what labels the input in every message from this row. The success branch catches KeyError so
// that an unexpected throw is recorded as a failed check naming the error number, and the loop
// carries on with the remaining rows instead of ending the run.
void textToInteger(minitest::Suite &t)
{
    for (const auto &c : kIntegerCases) {
        const std::string what = std::string("TextToInteger(\"") + c.text + "\")";
        if (c.value) {
            try {
                // The result is compared as an int against the expected value, so a wide hex row
                // such as "&HFFFF" must come back as -1, not 65535.
                t.equal(static_cast<int>(keyaccess::TextToInteger(c.text)), *c.value, what);
            } catch (const KeyError &e) {
                t.check(false, what + " threw " + std::to_string(e.number()));
            }
        } else {
            // throws reports whether the lambda threw a KeyError and hands back that error. The
            // number and description are compared only when one was thrown, because otherwise e
            // carries no error from the call.
            auto [thrown, e] = t.throws<KeyError>(
                [&] { keyaccess::TextToInteger(c.text); }, what, KeyError(0, {}));
            if (thrown) {
                t.equal(e.number(), c.error, what + " error number");
                // Only two descriptions are expected. Rows with errc::Overflow must carry the
                // overflow text, and every other error number must carry the type-mismatch text.
                t.equal(e.description(),
                    std::string(c.error == keyaccess::errc::Overflow ? "溢出" : "类型不匹配"),
                    what + " description");
            }
        }
    }
}

// Both ends of the 16-bit range are included, so -32768 must print with its sign and all five
// digits.
void integerToText(minitest::Suite &t)
{
    t.equal(keyaccess::IntegerToText(0), std::string("0"), "IntegerToText(0)");
    t.equal(keyaccess::IntegerToText(30), std::string("30"), "IntegerToText(30)");
    t.equal(keyaccess::IntegerToText(-32768), std::string("-32768"), "IntegerToText(-32768)");
    t.equal(keyaccess::IntegerToText(32767), std::string("32767"), "IntegerToText(32767)");
}

// Per the cases, only a single 0 with spaces around it reads as false. Anything else reads as
// true, including empty text, "00", "0.0", "-1" and a 0 preceded by a tab.
void flags(minitest::Suite &t)
{
    const std::pair<const char *, bool> cases[] = {
        {"0", false},
        {" 0 ", false},
        {"   0", false},
        {"1", true},
        {"", true},
        {"00", true},
        {"x", true},
        {"-1", true},
        {"0.0", true},
        {"\t0", true},
    };
    for (const auto &[text, expected] : cases)
        t.equal(App::FlagFromText(text), expected, std::string("FlagFromText(\"") + text + "\")");
    // FlagToText writes the two states as 0 and 1, and both forms read back to the same state
    // through FlagFromText.
    t.equal(App::FlagToText(false), std::string("0"), "FlagToText(false)");
    t.equal(App::FlagToText(true), std::string("1"), "FlagToText(true)");
}

} // namespace

// The suite collects the checks of all three groups, so a failure in any group shows up in the
// exit code returned by finish.
int main()
{
    minitest::Suite t;
    textToInteger(t);
    integerToText(t);
    flags(t);
    return t.finish("tst_convert");
}
