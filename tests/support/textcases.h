#pragma once

#include <QString>
#include <QStringView>
#include <QtTest>

#include <string_view>

// The cases of the rule for every text the ledger stores (serials, serial prefixes, order
// numbers, customers, stations, details), one table for both copies of the rule: the program's
// production::checkText() (tests/production/tst_fieldtext.cpp) and the server's
// ledger_text_problem() (tests/ledger/tst_ledgerserver.cpp) must each give `message` for `label`
// and `text`, or accept the text where `message` is empty.
namespace textcases {

using namespace std::string_view_literals;

struct TextCase
{
    const char *name;
    std::u16string_view label;
    std::u16string_view text;
    std::u16string_view message;
};

inline constexpr TextCase kTextCases[] = {
    // Accepted.
    {"plain", u"序列号", u"HD-0001", u""},
    {"ASCII punctuation", u"序列号", u"A-1_2.3/4#(5)+[6]:7;8,9'@", u""},
    {"blank inside", u"客户", u"济南 总店", u""},
    {"empty", u"客户", u"", u""},
    {"Chinese", u"客户", u"泉城连锁超市", u""},
    {"full-width forms", u"序列号", u"ＨＤ－２０２６（Ａ）", u""},
    // 户, 页 and 生 share their glyphs with radicals; the report names the glyphs by them.
    {"ideographs that share a radical's glyph", u"客户", u"户县新生工贸页岩砖厂", u""},
    // U+20628, beyond U+FFFF, shares its glyph with the radical U+2E87.
    {"ideograph beyond U+FFFF that the report prints", u"客户", u"\U00020628记", u""},
    {"composed accent", u"客户", u"Caf\u00E9", u""},

    // Combining marks: only in NFC, never leading, at most three on a character.
    {"combining accent not composed", u"客户", u"Cafe\u0301",
        u"客户不是 Unicode 标准组合形式（NFC）：字母和它的附加符号应合成一个字符，请重新输入。"},
    {"order number not composed", u"生产单号", u"Ae\u0301B",
        u"生产单号不是 Unicode "
        u"标准组合形式（NFC）：字母和它的附加符号应合成一个字符，请重新输入。"},
    {"leading mark", u"序列号", u"\u0301A",
        u"序列号开头是附加符号（U+0301），它前面没有可以附加的字符，请删去。"},
    {"four stacked marks", u"客户", u"q\u0301\u0302\u0303\u0304",
        u"客户中一个字符上叠加了 3 个以上的附加符号（第 4 个是 U+0304），请删去多余的。"},
    {"mark with no composed form", u"客户", u"q\u0301",
        u"客户含有单独的附加符号（U+0301），生产报告无法把它印在原位，请换成合成好的字符或删去。"},
    {"three stacked marks", u"客户", u"q\u0301\u0302\u0303",
        u"客户含有单独的附加符号（U+0301），生产报告无法把它印在原位，请换成合成好的字符或删去。"},

    // Controls and zero-width characters.
    {"NUL", u"序列号", u"W-\0001"sv, u"序列号含有空字符（U+0000），请删去。"},
    {"TAB", u"序列号", u"\t=1+1", u"序列号含有制表符（U+0009），请删去。"},
    {"CR", u"序列号", u"W-1\r", u"序列号含有回车符（U+000D），请删去。"},
    {"LF", u"序列号", u"W\n1", u"序列号含有换行符（U+000A），请删去。"},
    {"VT", u"序列号", u"W\v1", u"序列号含有空白字符（U+000B），请删去。"},
    {"ESC", u"序列号", u"W-\x1b[1m", u"序列号含有退出符（ESC）（U+001B），请删去。"},
    {"DEL", u"序列号", u"W-\x7f", u"序列号含有控制字符（U+007F），请删去。"},
    {"C1 control", u"序列号", u"W-\u0090", u"序列号含有控制字符（U+0090），请删去。"},
    {"zero-width space", u"序列号", u"W-\u200B1", u"序列号含有零宽空格（U+200B），请删去。"},
    {"zero-width non-joiner", u"序列号", u"W-\u200C1", u"序列号含有零宽不连字（U+200C），请删去。"},
    {"zero-width joiner", u"序列号", u"W-\u200D1", u"序列号含有零宽连字（U+200D），请删去。"},
    {"word joiner", u"序列号", u"W-\u20601", u"序列号含有零宽不换行符（U+2060），请删去。"},
    {"BOM", u"序列号", u"\uFEFFW-1", u"序列号含有零宽不换行空格（BOM）（U+FEFF），请删去。"},
    {"BOM inside", u"序列号", u"W-\uFEFF1", u"序列号含有零宽不换行空格（BOM）（U+FEFF），请删去。"},
    {"line separator", u"序列号", u"W\u20281", u"序列号含有行分隔符（U+2028），请删去。"},
    {"paragraph separator", u"序列号", u"W\u20291", u"序列号含有段分隔符（U+2029），请删去。"},
    {"soft hyphen", u"序列号", u"HD\u00AD-1", u"序列号含有软连字符（U+00AD），请删去。"},

    // Direction characters.
    {"LRM", u"序列号", u"W-\u200E1", u"序列号含有从左到右标记（U+200E），请删去。"},
    {"RLM", u"序列号", u"W-\u200F1", u"序列号含有从右到左标记（U+200F），请删去。"},
    {"LRE", u"序列号", u"W-\u202A1", u"序列号含有从左到右嵌入符（U+202A），请删去。"},
    {"RLE", u"序列号", u"W-\u202B1", u"序列号含有从右到左嵌入符（U+202B），请删去。"},
    {"PDF", u"序列号", u"W-\u202C1", u"序列号含有方向嵌入结束符（U+202C），请删去。"},
    {"LRO", u"序列号", u"W-\u202D1", u"序列号含有从左到右覆盖符（U+202D），请删去。"},
    {"RLO", u"序列号", u"HD-\u202E1000", u"序列号含有从右到左覆盖符（U+202E），请删去。"},
    {"LRI", u"序列号", u"W-\u20661", u"序列号含有从左到右隔离符（U+2066），请删去。"},
    {"RLI", u"序列号", u"W-\u20671", u"序列号含有从右到左隔离符（U+2067），请删去。"},
    {"FSI", u"序列号", u"W-\u20681", u"序列号含有首强字符隔离符（U+2068），请删去。"},
    {"PDI", u"序列号", u"W-\u20691", u"序列号含有方向隔离结束符（U+2069），请删去。"},
    {"RLO in an order number", u"生产单号", u"SO-\u202E1",
        u"生产单号含有从右到左覆盖符（U+202E），请删去。"},

    // Tag characters, beyond U+FFFF.
    {"tag letter", u"序列号", u"HD-1\U000E0041", u"序列号含有标签字符（U+E0041），请删去。"},
    {"cancel tag", u"客户", u"泉城\U000E007F", u"客户含有标签字符（U+E007F），请删去。"},

    // Blanks at either end; the invisible characters are found first.
    {"leading blank", u"序列号", u" W-1", u"序列号开头有空格（U+0020），请删去。"},
    {"trailing blank", u"序列号", u"W-1 ", u"序列号末尾有空格（U+0020），请删去。"},
    {"ideographic blank", u"序列号", u"W-1\u3000", u"序列号末尾有全角空格（U+3000），请删去。"},
    {"leading no-break space", u"客户", u"\u00A0泉城", u"客户开头有不换行空格（U+00A0），请删去。"},
    {"trailing em space", u"客户", u"泉城\u2003", u"客户末尾有空白字符（U+2003），请删去。"},
    {"blank and override", u"序列号", u" W-\u202E1",
        u"序列号含有从右到左覆盖符（U+202E），请删去。"},
    {"blank and emoji", u"序列号", u" W-\U0001F600", u"序列号开头有空格（U+0020），请删去。"},

    // Characters the report cannot print as themselves.
    {"emoji", u"序列号", u"HD-\U0001F600",
        u"序列号含有生产报告无法打印的字符（U+1F600），请删去或换成其他字符。"},
    {"emoji in a customer", u"客户", u"泉城\U0001F44D超市",
        u"客户含有生产报告无法打印的字符（U+1F44D），请删去或换成其他字符。"},
    {"Kangxi radical that shares a glyph", u"客户", u"\u2F3E县",
        u"客户含有生产报告无法打印的字符（U+2F3E），请删去或换成其他字符。"},
    {"ideograph beyond U+FFFF", u"客户", u"\U00020000记",
        u"客户含有生产报告无法打印的字符（U+20000），请删去或换成其他字符。"},
    {"compatibility ideograph", u"客户", u"\uF900记",
        u"客户含有生产报告无法打印的字符（U+F900），请删去或换成其他字符。"},
    {"full-width solidus", u"序列号", u"１\uFF0F２",
        u"序列号含有生产报告无法打印的字符（U+FF0F），请删去或换成其他字符。"},
    {"ideographic blank inside", u"客户", u"济南\u3000总店",
        u"客户含有生产报告无法打印的全角空格（U+3000），请删去或换成其他字符。"},
    {"no-break space inside", u"客户", u"济南\u00A0总店",
        u"客户含有生产报告无法打印的不换行空格（U+00A0），请删去或换成其他字符。"},
    {"em space inside", u"客户", u"济南\u2003总店",
        u"客户含有生产报告无法打印的空白字符（U+2003），请删去或换成其他字符。"},
    {"Hebrew letter", u"序列号", u"HD-\u05D01",
        u"序列号含有生产报告无法打印的字符（U+05D0），请删去或换成其他字符。"},
    {"Arabic-Indic digit", u"序列号", u"HD-\u0661",
        u"序列号含有生产报告无法打印的字符（U+0661），请删去或换成其他字符。"},
    {"variation selector", u"客户", u"泉城\uFE0F",
        u"客户含有生产报告无法打印的字符（U+FE0F），请删去或换成其他字符。"},
    {"replacement character", u"客户", u"泉城\uFFFD",
        u"客户含有生产报告无法打印的字符（U+FFFD），请删去或换成其他字符。"},
    {"private use", u"序列号", u"HD-\uE000",
        u"序列号含有生产报告无法打印的字符（U+E000），请删去或换成其他字符。"},
};

// Columns label, text and message, one row a case.
inline void addTextCases()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty when accepted
    for (const TextCase &c : kTextCases)
        QTest::newRow(c.name) << QStringView(c.label).toString() << QStringView(c.text).toString()
                              << QStringView(c.message).toString();
}

} // namespace textcases
