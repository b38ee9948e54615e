// Streams over UDP: which URLs they accept, and what they make of them.
#include "mdc_hlp_url_udp.h"

#include "mdc_hlp_url.h"
#include "mdc_hlp_url_base.h"
#include "support/failing_call.h"
#include "support/network_namespace.h"
#include "support/udp_stream.h"
#include "support/udp_url.h"

#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <sys/syscall.h>
#include <vector>

namespace {

using support::UdpUrl;
using Lines = std::vector<std::string>;

// What open must trace for a URL when no socket can be made.
Lines expectedTraces(const UdpUrl& url)
{
    const std::string parse = "mdc_hlp_url_udp.cpp:#:parseUrl(): ";
    const std::string failed = "1000 mdc_hlp_url_udp.cpp:#:open(): parseUrl failed.\n";
    switch (url.verdict) {
    case UdpUrl::Verdict::wrongProtocol:
        return {"1000 " + parse + "wrong protocol.\n", failed};
    case UdpUrl::Verdict::portMissing:
        return {"1000 " + parse + "port missing.\n", failed};
    case UdpUrl::Verdict::noAddress:
        return {"1000 " + parse + "no IPv4 address " + url.address + ".\n", failed};
    case UdpUrl::Verdict::portIncorrect:
        return {"1000 " + parse + "port incorrect " + url.portText + ".\n", failed};
    case UdpUrl::Verdict::good:
        break;
    }
    return {"4000 " + parse + "ipv4 " + url.address + " port " + std::to_string(url.port) + ".\n",
            "1000 mdc_hlp_url_udp.cpp:#:open(): Error creating socket " + std::to_string(EMFILE) + ".\n"};
}

class UdpUrlText : public testing::Test
{
protected:
    // Opens each URL where no socket can be made: a good one gets that far, and no further.
    void checkAll(const Lines& urls)
    {
        const std::string problem = support::whileFailing({SYS_socket, {}}, EMFILE, [&] {
            for (const std::string& url : urls) {
                check(url);
                if (HasFatalFailure()) {
                    return;
                }
            }
        });
        if (!problem.empty()) {
            GTEST_SKIP() << problem;
        }
    }

    // At least so many of each verdict came out.
    void expectOfEach(std::size_t least) const
    {
        for (const std::size_t each : m_count) {
            EXPECT_TRUE(each >= least || IsSkipped()) << each;
        }
    }

private:
    // Compares one URL with the rules; counts what came out.
    void check(const std::string& url)
    {
        const UdpUrl expected = support::understandUdpUrl(url);
        const bool good = expected.verdict == UdpUrl::Verdict::good;
        m_traces.clear();
        MdchUrlUdp stream;
        ASSERT_EQ(stream.open(url.c_str(), 0), good ? -EMFILE : -EINVAL) << url;
        ASSERT_EQ(stream.error(), good ? EMFILE : 0) << url;
        ASSERT_EQ(support::levelsAndTexts(m_traces), expectedTraces(expected)) << url;
        ++m_count[static_cast<std::size_t>(expected.verdict)];
    }

    support::TraceCapture m_traces;
    std::size_t m_count[5] = {};
};

const Lines kAddresses{
    "127.0.0.1",  "239.0.0.1", "0.0.0.0",   "255.255.255.255", "10.0.0.5",   "",           "example",
    "localhost",  "1",         "1.2",       "1.2.3",           "1.2.3.4.5",  "256.0.0.1",  "1.2.3.256",
    "01.2.3.4",   "1.2.3.04",  "00.0.0.0",  "1..2.3",          ".1.2.3.4",   "1.2.3.4.",   " 1.2.3.4",
    "1.2.3.4 ",   "1.2. 3.4",  "-1.2.3.4",  "+1.2.3.4",        "0x7f.0.0.1", "2130706433", "1,2,3,4",
    "1.2.3.0004", "[::1]",     "1.2.3.4%1", "1.2.3.a",         "\xc3\xa4",   "%s%n",       "1/2.3.4"};
const Lines kPorts{"0",
                   "1",
                   "1234",
                   "65535",
                   "65536",
                   "70000",
                   "-1",
                   "+1",
                   "-0",
                   "+0",
                   "2147483647",
                   "2147483648",
                   "-2147483648",
                   "-2147483649",
                   "99999999999",
                   "00000000001",
                   "000000000000",
                   "",
                   "+",
                   "-",
                   "--1",
                   "+-1",
                   " 1",
                   "1 ",
                   "1.0",
                   "1e3",
                   "0x10",
                   "abc",
                   "12a",
                   "a12",
                   "1:2",
                   "1@2",
                   "1,000",
                   "\t1",
                   "1\n",
                   "%d%n",
                   "\xd9\xa1",
                   "4294967296",
                   "nan",
                   "inf",
                   "18446744073709551617"};
const Lines kHeads{"udp://", "udp://@", "udp://user@", "udp://a@b@", "udp://a:b@", "udp://@@", "udp:///",
                   "udp:/",  "udp:",    "UDP://",      "Udp://",     " udp://",    "udp//",    "http://",
                   "",       "udpx://"};
const Lines kTails{"", "/", "/path?x", "?a=b:c", "&x", "#x", "#/?&", "/@", "\\x", ";x"};

} // namespace

TEST_F(UdpUrlText, everyCombinationOfGoodAndBadPiecesIsJudgedAsTheRulesSay)
{
    Lines urls;
    for (const std::string& head : kHeads) {
        for (const std::string& address : kAddresses) {
            urls.push_back(head + address);
            for (const std::string& port : kPorts) {
                urls.push_back(head);
                urls.back().append(address).append(":").append(port);
            }
        }
    }
    checkAll(urls);
    expectOfEach(30);
}

TEST_F(UdpUrlText, whatFollowsThePortDoesNotMatter)
{
    Lines urls;
    for (const std::string& tail : kTails) {
        for (const std::string& port : kPorts) {
            const std::string end = port + tail;
            for (const char* begin :
                 {"udp://239.0.0.1:", "udp://@10.0.0.5:", "udp://x:", "udp://", "UDP://"}) {
                urls.push_back(begin + end);
            }
        }
    }
    checkAll(urls);
    expectOfEach(10);
}

TEST_F(UdpUrlText, randomTextIsJudgedAsTheRulesSay)
{
    const std::string letters = "0123456789.:@/?&#+-ud p%";
    std::mt19937 random(20);
    std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    const auto noise = [&] {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& each : text) {
            each = letters[letter(random)];
        }
        return text;
    };
    Lines urls;
    for (int i = 0; i < 4000; ++i) {
        urls.push_back(noise());
        urls.push_back("udp://" + noise());
        urls.push_back("udp://1.2.3.4:5" + noise());
        urls.push_back("udp://");
        urls.back().append(noise()).append("1.2.3.4:").append(noise());
    }
    checkAll(urls);
    expectOfEach(10);
}

TEST_F(UdpUrlText, theExamplesOfTheField)
{
    using Verdict = UdpUrl::Verdict;
    struct Example
    {
        const char* url;
        Verdict verdict;
        int port;
    };
    for (const Example& example :
         {Example{"udp://239.0.0.1:1234", Verdict::good, 1234},
          Example{"udp://@239.0.0.1:1234", Verdict::good, 1234},
          Example{"udp://10.0.0.9@239.0.0.1:1234", Verdict::good, 1234},
          Example{"udp://239.0.0.1:1234/path?x", Verdict::good, 1234},
          Example{"udp://239.0.0.1:1234#x", Verdict::good, 1234},
          Example{"udp://239.0.0.1:1234?pkt_size=1316&ttl=4", Verdict::good, 1234},
          Example{"udp://239.0.0.1:70000", Verdict::good, 70000},
          Example{"udp://239.0.0.1:-1", Verdict::good, -1},
          Example{"udp://239.0.0.1", Verdict::portMissing, 0}, Example{"udp://a:1@", Verdict::portMissing, 0},
          Example{"udp://example:1234", Verdict::noAddress, 0},
          Example{"udp://user:pass@239.0.0.1:1234", Verdict::good, 1234},
          Example{"udp://239.0.0.1:abc", Verdict::portIncorrect, 0},
          Example{"udp://239.0.0.1:", Verdict::portIncorrect, 0},
          Example{"UDP://239.0.0.1:1234", Verdict::wrongProtocol, 0}}) {
        const UdpUrl url = support::understandUdpUrl(example.url);
        EXPECT_EQ(url.verdict, example.verdict) << example.url;
        EXPECT_EQ(url.port, example.port) << example.url;
        checkAll({example.url});
    }
}

TEST_F(UdpUrlText, aVeryLongUrlIsJudgedLikeAnyOther)
{
    const std::string much(100'000, '9');
    checkAll({"udp://" + much + "@127.0.0.1:0", "udp://" + much, "udp://127.0.0.1:0/" + much,
              "udp://127.0.0.1:" + much, "udp://" + much + ":1",
              "udp://127.0.0.1:" + std::string(100'000, '0')});
}

TEST(UdpUrlDispatch, aMalformedUrlShowsInTheRecord)
{
    for (const char* url : {"udp://", "udp://239.0.0.1", "udp://example:1234", "udp://239.0.0.1:abc",
                            "udp://239.0.0.1:99999999999", "UDP://127.0.0.1:0", "Udp://127.0.0.1:0"}) {
        mdch_UrlExtended_struct ext{};
        boost::shared_ptr<MdchUrlBase> stream;
        EXPECT_EQ(mdch_OpenUrl(url, MDCH_MODE_READ, &ext, stream), -EINVAL) << url;
        EXPECT_EQ(ext.error, -EINVAL) << url;
        EXPECT_EQ(mdch_OpenUrl(url, MDCH_MODE_READ, nullptr, stream), -EINVAL) << url;
    }
}

TEST(UdpUrlDispatch, aMalformedUrlGivesNoHandle)
{
    const auto before = support::openDescriptors();
    for (const char* url : {"udp://", "udp://239.0.0.1", "udp://example:1234", "udp://239.0.0.1:abc",
                            "udp://239.0.0.1:99999999999", "UDP://127.0.0.1:0", "Udp://127.0.0.1:0"}) {
        mdch_UrlExtended_struct ext{};
        EXPECT_EQ(mdch_UrlOpenExt(url, MDCH_MODE_READ, &ext), 0U) << url;
        EXPECT_EQ(ext.error, -EINVAL) << url;
        EXPECT_EQ(mdch_UrlOpenExt(url, MDCH_MODE_READ, nullptr), 0U) << url;
        EXPECT_EQ(mdch_UrlOpen(url, MDCH_MODE_READ), 0U) << url;
    }
    EXPECT_EQ(support::openDescriptors(), before);
}

// Where ports and addresses are the test's own, a good URL goes all the way.
TEST(UdpUrlBinding, goodUrlsBindWhatTheySay)
{
    const support::NetworkNamespace network;
    if (!network) {
        GTEST_SKIP() << network.problem();
    }
    network.ip("address add 10.0.0.5/32 dev lo");
    struct Example
    {
        const char* url;
        const char* bound;
    };
    for (const Example& example :
         {Example{"udp://239.0.0.1:1234", "239.0.0.1:1234"},
          Example{"udp://@239.0.0.1:1234", "239.0.0.1:1234"}, Example{"udp://a:b@c@239.0.0.1:1234", ""},
          Example{"udp://a:b@239.0.0.1:1234", "239.0.0.1:1234"},
          Example{"udp://239.0.0.1:1234/path?x", "239.0.0.1:1234"},
          Example{"udp://239.0.0.1:1234#x", "239.0.0.1:1234"},
          Example{"udp://239.0.0.1:1234&x", "239.0.0.1:1234"},
          Example{"udp://10.0.0.5:5000", "10.0.0.5:5000"}, Example{"udp://0.0.0.0:5000", "0.0.0.0:5000"},
          Example{"udp://127.0.0.1:70000", "127.0.0.1:4464"},
          Example{"udp://127.0.0.1:-1", "127.0.0.1:65535"},
          Example{"udp://127.0.0.1:+65535", "127.0.0.1:65535"},
          Example{"udp://127.0.0.1:65537", "127.0.0.1:1"},
          Example{"udp://127.0.0.1:2147483647", "127.0.0.1:65535"},
          Example{"udp://127.0.0.1:-2147482648", "127.0.0.1:1000"}}) {
        support::UdpStream stream;
        const bool good = *example.bound != '\0';
        EXPECT_EQ(stream.start(example.url), good ? 0 : -EINVAL) << example.url;
        EXPECT_EQ(stream.boundTo(), example.bound) << example.url;
    }
}

TEST(UdpUrlBinding, portZeroAndItsLikesGetAFreePort)
{
    for (const char* url : {"udp://127.0.0.1:0", "udp://127.0.0.1:65536", "udp://127.0.0.1:-65536"}) {
        support::UdpStream stream;
        ASSERT_EQ(stream.start(url), 0) << url;
        EXPECT_GT(stream.port(), 0) << url;
    }
}
