// URL repair: which bytes, under which assumption about their character set, and what is traced.
#include "mdc_hlp_url_patch.h"

#include "support/trace_capture.h"

#include <array>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kPlain = "!#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                               "abcdefghijklmnopqrstuvwxyz~";

bool isPlain(int byte)
{
    return byte != 0 && std::string(kPlain).find(static_cast<char>(byte)) != std::string::npos;
}

// "%1F"
std::string escaped(int byte)
{
    const std::string digits = "0123456789ABCDEF";
    const auto value = static_cast<std::size_t>(byte);
    return std::string("%") + digits[value / 16] + digits[value % 16];
}

} // namespace

// --- Bytes that need repair, and bytes that do not ---

TEST(UrlPatch, aUrlOfPlainBytesStays)
{
    for (const char* url : {"http://host/a%20b", "http://u:p@[::1]:80/x?y=1&z#f", "%zz%", "a", kPlain}) {
        EXPECT_EQ(md::urlPatch(url), url);
    }
}

TEST(UrlPatch, nullAndTheEmptyUrlGiveTheEmptyText)
{
    EXPECT_EQ(md::urlPatch(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(md::urlPatch(""), "");
    EXPECT_EQ(md::urlPatch(std::string()), "");
}

TEST(UrlPatch, escapesWhatIsAsciiAndNotPlain)
{
    EXPECT_EQ(md::urlPatch("http://host/a b"), "http://host/a%20b");
    EXPECT_EQ(md::urlPatch("\""), "%22");
    EXPECT_EQ(md::urlPatch("|"), "%7C");
    EXPECT_EQ(md::urlPatch("{\x01}\x7f\t"), "%7B%01%7D%7F%09");
}

TEST(UrlPatch, everyAsciiByteAlone)
{
    for (int byte = 1; byte < 0x80; ++byte) {
        const std::string url(1, static_cast<char>(byte));
        EXPECT_EQ(md::urlPatch(url), isPlain(byte) ? url : escaped(byte)) << byte;
    }
}

TEST(UrlPatch, everyAsciiByteAmongTheOthers)
{
    std::string url;
    std::string expected;
    for (int byte = 1; byte < 0x80; ++byte) {
        url += static_cast<char>(byte);
        expected += isPlain(byte) ? std::string(1, static_cast<char>(byte)) : escaped(byte);
    }
    EXPECT_EQ(md::urlPatch(url), expected);
}

TEST(UrlPatch, doesNotEscapeWhatIsEscaped)
{
    EXPECT_EQ(md::urlPatch("a%20b c%C3%A9"), "a%20b%20c%C3%A9");
}

TEST(UrlPatch, aStringIsRepairedUpToItsFirstNul)
{
    EXPECT_EQ(md::urlPatch(std::string("a b\0c d", 7)), "a%20b");
    EXPECT_EQ(md::urlPatch(std::string("ab\0c d", 6)), "ab");
    EXPECT_EQ(md::urlPatch(std::string("\0 ", 2)), "");
}

// --- Character sets ---

TEST(UrlPatch, utf8IsEscapedByteByByte)
{
    EXPECT_EQ(md::urlPatch("caf\xc3\xa9"), "caf%C3%A9");
    EXPECT_EQ(md::urlPatch("\xe2\x82\xac/\xf0\x9f\x8e\xb5/\xc3\xbc"), "%E2%82%AC/%F0%9F%8E%B5/%C3%BC");
}

TEST(UrlPatch, latin1IsConvertedToUtf8)
{
    EXPECT_EQ(md::urlPatch("caf\xe9"), "caf%C3%A9");
    EXPECT_EQ(md::urlPatch("caf\xe9/\xfc"), "caf%C3%A9/%C3%BC");
}

TEST(UrlPatch, everyHighByteAloneIsLatin1)
{
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const std::string expected = byte < 0xc0 ? "%C2" + escaped(byte) : "%C3" + escaped(byte - 0x40);
        EXPECT_EQ(md::urlPatch(std::string(1, static_cast<char>(byte))), expected) << byte;
        EXPECT_EQ(md::urlPatch(std::string("a") + static_cast<char>(byte) + "b"), "a" + expected + "b");
    }
}

TEST(UrlPatch, aByteThatIsNotUtf8TurnsAllBeforeItIntoLatin1)
{
    EXPECT_EQ(md::urlPatch("\xc3\xa9 \xe9"), "%C3%83%C2%A9%20%C3%A9");
    EXPECT_EQ(md::urlPatch("a b/\xc3\xa9{\xe2\x82\xac|\xe9 z"),
              "a%20b/%C3%83%C2%A9%7B%C3%A2%C2%82%C2%AC%7C%C3%A9%20z");
}

TEST(UrlPatch, onceLatin1AlwaysLatin1)
{
    EXPECT_EQ(md::urlPatch("\xe9 \xc3\xa9"), "%C3%A9%20%C3%83%C2%A9");
}

TEST(UrlPatch, aSequenceCutOffByTheEndIsLatin1)
{
    EXPECT_EQ(md::urlPatch("a\xc3"), "a%C3%83");
    EXPECT_EQ(md::urlPatch("a\xe2\x82"), "a%C3%A2%C2%82");
    EXPECT_EQ(md::urlPatch("\xc3\xa9\xf0\x9f\x8e"), "%C3%83%C2%A9%C3%B0%C2%9F%C2%8E");
    EXPECT_EQ(md::urlPatch(std::string("a\xc3\0\xa9", 4)), "a%C3%83");
}

TEST(UrlPatch, oddSequencesThatPassForUtf8AreLeftSo)
{
    EXPECT_EQ(md::urlPatch("\xe0\x80\xaf"), "%E0%80%AF") << "overlong";
    EXPECT_EQ(md::urlPatch("\xed\xa0\x80"), "%ED%A0%80") << "surrogate";
    EXPECT_EQ(md::urlPatch("\xf4\xbf\xbf\xbf"), "%F4%BF%BF%BF") << "beyond U+10FFFF";
    EXPECT_EQ(md::urlPatch("\xc0\xaf"), "%C3%80%C2%AF") << "overlong of two bytes is none";
}

TEST(UrlPatch, repairingARepairedUrlChangesNothing)
{
    for (const char* url : {"a b", "caf\xc3\xa9", "caf\xe9", "\xc3\xa9 \xe9", "\"{|}\x7f"}) {
        const std::string once = md::urlPatch(url);
        EXPECT_EQ(md::urlPatch(once), once);
    }
}

// --- UTF-8 sequences ---

TEST(ValidUtf8Char, everyLeadByteWithEveryCountOfFollowingBytes)
{
    for (int lead = 0; lead < 0x100; ++lead) {
        int expected = 0;
        expected = lead < 0x80 ? 1 : expected;
        expected = lead >= 0xc2 && lead <= 0xdf ? 2 : expected;
        expected = lead >= 0xe0 && lead <= 0xef ? 3 : expected;
        expected = lead >= 0xf0 && lead <= 0xf4 ? 4 : expected;
        for (int following = -1; following <= 5; ++following) {
            std::array<unsigned char, 6> bytes{
                static_cast<unsigned char>(lead), 0x80, 0xbf, 0xa0, 0x80, 0x80};
            const bool enough = expected == 1 || following >= expected - 1;
            EXPECT_EQ(md::validUtf8Char(bytes.data(), following), enough ? expected : 0)
                << lead << ", " << following;
        }
    }
}

TEST(ValidUtf8Char, everyByteInThePlaceOfEachContinuationByte)
{
    for (const int lead : {0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4}) {
        const std::size_t length = lead < 0xe0 ? 2 : (lead < 0xf0 ? 3 : 4);
        for (std::size_t place = 1; place < length; ++place) {
            for (int byte = 0; byte < 0x100; ++byte) {
                std::array<unsigned char, 4> bytes{static_cast<unsigned char>(lead), 0x80, 0x80, 0x80};
                bytes.at(place) = static_cast<unsigned char>(byte);
                const bool continues = byte >= 0x80 && byte <= 0xbf;
                EXPECT_EQ(md::validUtf8Char(bytes.data(), 3), continues ? static_cast<int>(length) : 0)
                    << lead << ", " << place << ", " << byte;
            }
        }
    }
}

TEST(ValidUtf8Char, bytesBehindTheSequenceDoNotCount)
{
    std::array<unsigned char, 4> bytes{0xc3, 0xa9, 0xff, 0x00};
    EXPECT_EQ(md::validUtf8Char(bytes.data(), 3), 2);
}

TEST(ValidUtf8Char, readsNoMoreThanThereIs)
{
    const std::vector<unsigned char> one{0xf0}; // a sanitizer sees what reads on
    EXPECT_EQ(md::validUtf8Char(one.data(), 0), 0);
    const std::vector<unsigned char> three{0xf0, 0x9f, 0x8e};
    EXPECT_EQ(md::validUtf8Char(three.data(), 2), 0);
    EXPECT_EQ(md::validUtf8Char(nullptr, 4), 0);
}

// --- Traces ---

class UrlPatchTraces : public testing::Test
{
protected:
    // The traces of a repair: its own texts, with the severity in front.
    Lines of(const std::string& url)
    {
        traces.clear();
        md::urlPatch(url);
        Lines lines;
        for (const support::TraceCapture::Line& line : traces.lines()) {
            EXPECT_EQ(line.level >> 16U, 0x68U);
            lines.push_back(std::to_string(line.level & 0xffffU) + " " + line.text);
        }
        return lines;
    }

    support::TraceCapture traces;
};

TEST_F(UrlPatchTraces, aUrlThatNeedsNoRepairIsSilent)
{
    EXPECT_EQ(of("http://host/a%20b"), Lines());
    EXPECT_EQ(of(""), Lines());
}

TEST_F(UrlPatchTraces, asciiBytes)
{
    EXPECT_EQ(of("a b|"), (Lines{"3000 urlPatch(): error: 1: 20 is invalid but ASCII!\n",
                                 "3000 urlPatch(): error: 3: 7C is invalid but ASCII!\n",
                                 "5000 urlPatch(): input hex:  DATA\n",
                                 "5000 00000000  61 20 62 7c                                      |a b||\n",
                                 "5000 urlPatch(): input:  a b|\n", "5000 urlPatch(): assume: ASCII\n",
                                 "5000 urlPatch(): output: a%20b%7C\n"}));
}

TEST_F(UrlPatchTraces, utf8)
{
    EXPECT_EQ(
        of("\x01/\xc3\xa9"),
        (Lines{"3000 urlPatch(): error: 0: 01 is invalid but ASCII!\n",
               "3000 urlPatch(): error: 2: C3 is correct UTF-8!\n",
               "3000 urlPatch(): error: 3: A9 is correct UTF-8!\n", "5000 urlPatch(): input hex:  DATA\n",
               "5000 00000000  01 2f c3 a9                                      |./..|\n",
               "5000 urlPatch(): input:  \x01/\xc3\xa9\n", "5000 urlPatch(): assume: UTF-8\n",
               "5000 urlPatch(): output: %01/%C3%A9\n"}));
}

TEST_F(UrlPatchTraces, latin1AndTheWayBack)
{
    EXPECT_EQ(of("\t\xc3\xa9 \xe9"),
              (Lines{"3000 urlPatch(): error: 0: 09 is invalid but ASCII!\n",
                     "3000 urlPatch(): error: 1: C3 is correct UTF-8!\n",
                     "3000 urlPatch(): error: 2: A9 is correct UTF-8!\n",
                     "3000 urlPatch(): error: 3: 20 is invalid but ASCII!\n",
                     "3000 urlPatch(): error: 1: C3 is assumed to be ISO 8859-1!\n",
                     "3000 urlPatch(): error: 2: A9 is assumed to be ISO 8859-1!\n",
                     "3000 urlPatch(): error: 3: 20 is invalid but ASCII!\n",
                     "3000 urlPatch(): error: 4: E9 is assumed to be ISO 8859-1!\n",
                     "5000 urlPatch(): input hex:  DATA\n",
                     "5000 00000000  09 c3 a9 20 e9                                   |... .|\n",
                     "5000 urlPatch(): input:  \t\xc3\xa9 \xe9\n", "5000 urlPatch(): assume: ISO 8859-1\n",
                     "5000 urlPatch(): output: %09%C3%83%C2%A9%20%C3%A9\n"}));
}

TEST_F(UrlPatchTraces, theUrlItselfIsTracedAtTheLowestSeverityOnly)
{
    traces.clear();
    mdpDebugSetSeverity(4999);
    md::urlPatch("http://user:secret@host/a b");
    EXPECT_FALSE(traces.hasAnywhere("secret"));
    EXPECT_TRUE(traces.has("urlPatch(): error: 25: 20 is invalid but ASCII!\n"));
}

TEST_F(UrlPatchTraces, formatLettersInAUrlAreText)
{
    EXPECT_EQ(of("%s%n |").back(), "5000 urlPatch(): output: %s%n%20%7C\n");
}

// --- Threads ---

TEST(UrlPatchThreads, repairsDoNotMeet)
{
    std::vector<std::thread> threads;
    std::array<std::string, 4> wrong;
    for (std::size_t number = 0; number < wrong.size(); ++number) {
        threads.emplace_back([&wrong, number] {
            const std::string tag = std::to_string(number);
            const std::string url = tag + " \xc3\xa9 \xe9";
            const std::string expected = tag + "%20%C3%83%C2%A9%20%C3%A9";
            for (int i = 0; i < 2000 && wrong.at(number).empty(); ++i) {
                const std::string result = md::urlPatch(url);
                if (result != expected) {
                    wrong.at(number) = result;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, (std::array<std::string, 4>()));
}
