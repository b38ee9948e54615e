// Requests through a proxy: forwarded, tunnelled, refused; and none that the process's environment names.
#include "mdc_hlp_httpproxy.h"
#include "support/certificates.h"
#include "support/http_client.h"
#include "support/http_proxy.h"
#include "support/http_server.h"
#include "support/trace_capture.h"

#include <cstdlib>

using support::HttpProxy;
using support::HttpServer;
using support::HttpStream;
using support::Reply;
using support::Request;
using support::Tls;
using support::TraceCapture;

namespace {

using Lines = std::vector<std::string>;

const std::string kInit = "mdchHttpCurl_initDescriptor() ";

class HttpRequestProxy : public support::HttpClientTest
{
protected:
    ~HttpRequestProxy() override { md::setHttpProxyInfo({}, false, false); }

    void use(const std::string& user = "", const std::string& password = "")
    {
        md::httpProxyInfo_struct info;
        info.host = proxy.host();
        info.port = proxy.port();
        info.user = user;
        info.password = password;
        md::setHttpProxyInfo(info, true, !user.empty() || !password.empty());
    }

    HttpProxy proxy;
};

class HttpRequestTunnel : public HttpRequestProxy
{
protected:
    HttpRequestTunnel() : server(Tls())
    {
        server.otherwise([](const Request&) { return Reply().body("secret"); });
    }

    std::string fetch(HttpStream& stream)
    {
        stream.setCertificate(support::certificates().ca.certificate.get());
        return stream.fetch(server.url("/song"));
    }

    std::string authority() const { return "127.0.0.1:" + std::to_string(server.port()); }

    HttpServer server;
};

class HttpRequestForward : public HttpRequestProxy
{
protected:
    HttpRequestForward()
    {
        server.otherwise([](const Request&) { return Reply().body("body"); });
    }

    HttpServer server;
};

// Variables that libcurl obeys, for one test: each test is a process of its own.
void pointEnvironmentAt(const std::string& proxyUrl, const std::string& exempt)
{
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        setenv(name, proxyUrl.c_str(), 1);
    }
    setenv("no_proxy", exempt.c_str(), 1);
    setenv("NO_PROXY", exempt.c_str(), 1);
}

void clearEnvironment()
{
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        unsetenv(name);
    }
}

} // namespace

// --- Forwarding ---

TEST_F(HttpRequestForward, PlainUrlsGoToTheProxyWhole)
{
    const TraceCapture traces;
    use();
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song?x=1")), "body");
    EXPECT_EQ(stream.getResponseCode(), 200);
    const std::vector<Request> sent = proxy.requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].target, server.url("/song?x=1"));
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].countHeader("Proxy-Authorization"), 0U);
    EXPECT_EQ(server.requests().size(), 1U);
    const std::string text = kInit + "set proxy 127.0.0.1:" + std::to_string(proxy.port()) + "\n";
    EXPECT_EQ(traces.count(text), 1U);
    EXPECT_EQ(traces.severityOf(text), 4000U);
    EXPECT_FALSE(traces.hasAnywhere("set proxy user"));
    EXPECT_FALSE(traces.hasAnywhere("set proxy pwd"));
}

TEST_F(HttpRequestForward, UserAndPasswordAreSent)
{
    const TraceCapture traces;
    proxy.requireBasic("peter", "pan pan");
    use("peter", "pan pan");
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "body");
    EXPECT_EQ(proxy.requests().at(0).header("Proxy-Authorization"), "Basic cGV0ZXI6cGFuIHBhbg==");
    EXPECT_EQ(proxy.refusalCount(), 0U);
    EXPECT_EQ(traces.count(kInit + "set proxy user peter\n"), 1U);
    EXPECT_EQ(traces.count(kInit + "set proxy pwd pan pan\n"), 1U);
    EXPECT_EQ(traces.severityOf(kInit + "set proxy user peter\n"), 5000U);
    EXPECT_EQ(traces.severityOf(kInit + "set proxy pwd pan pan\n"), 5000U);
}

TEST_F(HttpRequestForward, UserWithoutPasswordIsSentAlone)
{
    const TraceCapture traces;
    use("peter", "");
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "body");
    EXPECT_EQ(proxy.requests().at(0).header("Proxy-Authorization"), "Basic cGV0ZXI6");
    EXPECT_TRUE(traces.has(kInit + "set proxy user peter\n"));
    EXPECT_FALSE(traces.hasAnywhere("set proxy pwd"));
}

TEST_F(HttpRequestForward, PasswordWithoutUserIsIgnored)
{
    const TraceCapture traces;
    use("", "pan");
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "body");
    EXPECT_EQ(proxy.requests().at(0).countHeader("Proxy-Authorization"), 0U);
    EXPECT_FALSE(traces.hasAnywhere("set proxy user"));
    EXPECT_FALSE(traces.hasAnywhere("set proxy pwd"));
}

TEST_F(HttpRequestForward, RefusedCredentialsAreAClientError)
{
    proxy.requireBasic("peter", "pan");
    use("peter", "wrong");
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "");
    EXPECT_EQ(stream.getResponseCode(), 407);
    EXPECT_EQ(stream.error(), 2);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRequestForward, DisabledSettingGoesDirect)
{
    const TraceCapture traces;
    md::httpProxyInfo_struct info;
    info.host = proxy.host();
    info.port = proxy.port();
    md::setHttpProxyInfo(info, false, false);
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "body");
    EXPECT_EQ(proxy.connectionCount(), 0U);
    EXPECT_FALSE(traces.hasAnywhere("set proxy"));
}

TEST_F(HttpRequestForward, SettingActsAtTheNextOpen)
{
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/direct")), "body");
    use();
    EXPECT_EQ(stream.fetch(server.url("/proxied")), "body");
    EXPECT_EQ(proxy.requests().size(), 1U);
    md::setHttpProxyInfo({}, false, false);
    EXPECT_EQ(stream.fetch(server.url("/direct-again")), "body");
    EXPECT_EQ(proxy.requests().size(), 1U);
    EXPECT_EQ(server.requests().size(), 3U);
}

TEST_F(HttpRequestForward, ProxyThatIsNotThereIsANetworkError)
{
    HttpServer closed;
    closed.stopListening();
    md::httpProxyInfo_struct info;
    info.host = "127.0.0.1";
    info.port = closed.port();
    md::setHttpProxyInfo(info, true, false);
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "");
    EXPECT_EQ(stream.error(), MDCH_HTTP_ENETWORK);
    EXPECT_TRUE(server.requests().empty());
}

// --- Tunnels ---

TEST_F(HttpRequestTunnel, SecuredUrlsGoThroughATunnel)
{
    use();
    HttpStream stream("Radio/1.0");
    stream.setCookie("private=1");
    stream.setHeaderLine("X-Private: 1");
    EXPECT_EQ(fetch(stream), "secret");
    const std::vector<Request> sent = proxy.requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "CONNECT");
    EXPECT_EQ(sent[0].target, authority());
    EXPECT_EQ(sent[0].countHeader("Proxy-Authorization"), 0U);
    EXPECT_EQ(sent[0].countHeader("Cookie"), 0U);
    EXPECT_EQ(sent[0].countHeader("X-Private"), 0U);
    EXPECT_EQ(server.requests().at(0).target, "/song");
    EXPECT_EQ(server.requests().at(0).header("X-Private"), "1");
}

TEST_F(HttpRequestTunnel, CredentialsOpenTheTunnelAndDoNotEnterIt)
{
    proxy.requireBasic("peter", "pan");
    use("peter", "pan");
    HttpStream stream;
    EXPECT_EQ(fetch(stream), "secret");
    EXPECT_EQ(proxy.requests().at(0).header("Proxy-Authorization"), "Basic cGV0ZXI6cGFu");
    EXPECT_EQ(server.requests().at(0).countHeader("Proxy-Authorization"), 0U);
}

TEST_F(HttpRequestTunnel, LinesOfTheProxyNeverCountAsTheServers)
{
    proxy.connectHeader("X-Proxy: 1");
    proxy.connectHeader("Content-Range: bytes 0-4/4711");
    proxy.connectHeader("Accept-Ranges: none");
    proxy.connectHeader("contentFeatures.dlna.org: DLNA.ORG_OP=10");
    proxy.connectHeader("Set-Cookie: proxy=1");
    use();
    server.on("/song", Reply().contentType("audio/mpeg").header("Accept-Ranges: bytes").body("secret"));
    HttpStream stream;
    EXPECT_EQ(fetch(stream), "secret");
    EXPECT_EQ(stream.headerList(), (Lines{"HTTP/1.1 200 OK\r\n", "Content-Type: audio/mpeg\r\n",
                                          "Accept-Ranges: bytes\r\n", "Content-Length: 6\r\n"}));
    const support::TransferFacts facts = stream.facts();
    EXPECT_EQ(facts.capabilities, 5U);
    EXPECT_EQ(facts.length, 6);
    EXPECT_EQ(facts.instanceLength, -1);
    EXPECT_EQ(facts.cookies, "");
}

TEST_F(HttpRequestTunnel, RefusedTunnelIsANetworkErrorWithoutHeader)
{
    proxy.requireBasic("peter", "pan");
    proxy.refusalHeader("X-Proxy: 1");
    use();
    HttpStream stream;
    EXPECT_EQ(fetch(stream), "");
    EXPECT_EQ(stream.error(), MDCH_HTTP_ENETWORK);
    EXPECT_EQ(stream.headerList(), Lines{});
    EXPECT_EQ(stream.facts().connected, 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRequestTunnel, ProxyThatHangsUpIsANetworkError)
{
    proxy.hangUp();
    use();
    HttpStream stream;
    EXPECT_EQ(fetch(stream), "");
    EXPECT_EQ(stream.error(), MDCH_HTTP_ENETWORK);
}

// --- Environment ---

TEST_F(HttpRequestForward, EnvironmentNamesNoProxy)
{
    pointEnvironmentAt(proxy.url(), "");
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "body");
    EXPECT_EQ(proxy.connectionCount(), 0U);
    clearEnvironment();
}

TEST_F(HttpRequestTunnel, EnvironmentNamesNoProxyForSecuredUrls)
{
    pointEnvironmentAt(proxy.url(), "");
    HttpStream stream;
    EXPECT_EQ(fetch(stream), "secret");
    EXPECT_EQ(proxy.connectionCount(), 0U);
    clearEnvironment();
}

TEST_F(HttpRequestForward, EnvironmentExemptsNoHostFromTheProxy)
{
    pointEnvironmentAt("http://127.0.0.1:9", "*");
    use();
    HttpStream stream;
    EXPECT_EQ(stream.fetch(server.url("/song")), "body");
    EXPECT_EQ(proxy.forwardCount(), 1U);
    clearEnvironment();
}

TEST_F(HttpRequestTunnel, EnvironmentExemptsNoSecuredHostFromTheProxy)
{
    pointEnvironmentAt("http://127.0.0.1:9", "127.0.0.1");
    use();
    HttpStream stream;
    EXPECT_EQ(fetch(stream), "secret");
    EXPECT_EQ(proxy.tunnelCount(), 1U);
    clearEnvironment();
}
