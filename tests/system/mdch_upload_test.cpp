// The command line's upload: what arrives, where the password comes from, what the user sees, and what a failure's
// status tells.
#include "support_ftp.h"
#include "support_mdch.h"
#include "support_terminal.h"

#include "support/certificates.h"
#include "support/ftp_server.h"
#include "support/media.h"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using support::FtpServer;
using support::mdch;
using support::Media;
using support::Process;
using support::ProcessOptions;
using support::Result;
using support::Terminal;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

void expectFailure(const Result& result, int status, const std::string& line)
{
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, "mdch: " + line + "\n");
    EXPECT_EQ(result.out, "");
}

void expectQuietSuccess(const Result& result)
{
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
}

class MdchUpload : public testing::Test
{
protected:
    std::string url(const FtpServer& server, const std::string& path = "in/song.mp3") const
    {
        return "ftp://me@" + server.host() + "/" + path;
    }
    std::vector<std::string> command(const std::string& to) const
    {
        return {"upload", m_file, to, "--password-file", m_password};
    }

    support::TempDir m_folder;
    const std::string m_content = Media(5).bytes(0, 20000000);
    const std::string m_file = m_folder.write("song.mp3", m_content);
    const std::string m_password = m_folder.write("password", "open sesame\nsecond line\n");
};

TEST_F(MdchUpload, SendsEveryByteAndKeepsQuiet)
{
    FtpServer server;
    server.account("me", "open sesame");
    expectQuietSuccess(mdch(command(url(server, "in/deep/song.mp3"))));
    ASSERT_EQ(server.uploads().size(), 1U);
    EXPECT_EQ(server.uploads()[0].path, "/in/deep/song.mp3");
    EXPECT_EQ(server.uploads()[0].sha256, support::sha256Of(m_content));
}

TEST_F(MdchUpload, ThePasswordMayComeFromStandardInput)
{
    FtpServer server;
    server.account("me", "open sesame");
    ProcessOptions options;
    options.standardInput = m_password;
    expectQuietSuccess(mdch({"upload", m_file, url(server), "--password-stdin"}, options));
    EXPECT_EQ(server.uploads().size(), 1U);
}

TEST_F(MdchUpload, AnEmptyPasswordFileIsAnEmptyPassword)
{
    FtpServer server;
    server.account("me", "");
    expectQuietSuccess(mdch({"upload", m_file, url(server), "--password-file", m_folder.write("empty", "")}));
}

TEST_F(MdchUpload, TheAddressIsTakenAsItStands)
{
    const struct
    {
        std::string user;
        std::string path;
        std::string sentUser;
        std::string stored;
    } cases[] = {{"", "song.mp3", "anonymous", "/song.mp3"},
                 {"joe%40example.test@", "a/b.mp3", "joe@example.test", "/a/b.mp3"},
                 {"joe@example.test@", "a/b.mp3", "joe@example.test", "/a/b.mp3"},
                 {"a%3ab%25@", "a%20b%23%3F%25.mp3", "a:b%", "/a b#?%.mp3"},
                 {"me@", "/srv/b.mp3", "me", "/srv/b.mp3"},
                 {"me@", "/b.mp3", "me", "/b.mp3"}};
    for (const auto& one : cases) {
        FtpServer server;
        server.answer("PWD", "257 \"/home/me\""); // where absolute paths do not begin
        std::vector<std::string> arguments = {"upload", m_file,
                                              "FTP://" + one.user + server.host() + "/" + one.path};
        if (!one.user.empty()) {
            arguments.insert(arguments.end(), {"--password-file", m_password});
        }
        expectQuietSuccess(mdch(arguments));
        EXPECT_EQ(server.commands().at(0), "USER " + one.sentUser);
        ASSERT_EQ(server.uploads().size(), 1U);
        EXPECT_EQ(server.uploads()[0].path, one.stored);
        EXPECT_EQ(server.hasCommand("CWD /"), one.path.front() == '/');
    }
}

TEST_F(MdchUpload, WrongUsageIsStatus1)
{
    const std::string help = ". Try mdch upload --help.";
    expectFailure(mdch({"upload"}), 1, "FILE is required" + help);
    expectFailure(mdch({"upload", m_file}), 1, "URL is required" + help);
    for (const char* other : {"", "host/song.mp3", "http://host/song.mp3", "sftp://host/song.mp3"}) {
        expectFailure(mdch({"upload", m_file, other}), 1,
                      "URL: an upload goes to ftp://[USER@]HOST/[DIR/]NAME or to ftps://" + help);
    }
    expectFailure(mdch({"upload", m_file, "ftp:///song.mp3"}), 1, "URL: the URL names no host" + help);
    for (const char* other : {"ftp://host", "ftp://host/", "ftp://host/folder/"}) {
        expectFailure(mdch({"upload", m_file, other}), 1,
                      "URL: the URL names no file: it ends with the name that the file gets on the server" +
                          help);
    }
    expectFailure(mdch({"upload", m_file, "ftp://host/song.mp3", "--password-file", m_password}), 1,
                  "URL: a password needs a user: ftp://USER@HOST/" + help);
    expectFailure(
        mdch({"upload", m_file, "ftp://me@host/a", "--password-file", m_password, "--password-stdin"}), 1,
        "--password-file excludes --password-stdin" + help);
}

TEST_F(MdchUpload, APasswordInTheUrlIsRefusedAndNotRepeated)
{
    for (const char* url : {"ftp://me:open%20sesame@host/song.mp3", "ftps://me:@host/song.mp3"}) {
        const Result result = mdch({"upload", m_file, url});
        expectFailure(result, 1,
                      "URL: a password in the URL is seen by other users of this machine: leave it out to be "
                      "asked for it, or use --password-file or --password-stdin. Try mdch upload --help.");
    }
}

TEST_F(MdchUpload, FilesThatCannotBeReadAreStatus9AndNobodyIsCalled)
{
    const FtpServer server;
    const auto sent = [&](const std::string& file, const ProcessOptions& options = {}) {
        return mdch({"upload", file, url(server), "--password-file", m_password}, options);
    };
    expectFailure(sent(m_folder.file("none")), 9,
                  "cannot read " + m_folder.file("none") + ": No such file or directory. Check the path.");
    expectFailure(sent(m_folder.path()), 9,
                  "cannot read " + m_folder.path() + ": Is a directory. Name a file.");
    const std::string pipe = m_folder.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    expectFailure(sent(pipe), 9, "cannot read " + pipe + ": it is no regular file. Name a file.");
    expectFailure(mdch({"upload", m_file, url(server), "--password-file", m_folder.file("none")}), 9,
                  "cannot read " + m_folder.file("none") + ": No such file or directory. Check the path.");
    ASSERT_EQ(chmod(m_file.c_str(), 0), 0);
    ASSERT_EQ(chmod(m_folder.path().c_str(), 0755), 0);
    ProcessOptions options;
    options.withoutPrivileges = true;
    expectFailure(sent(m_file, options), 9,
                  "cannot read " + m_file + ": Permission denied. Check the file's permissions.");
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(MdchUpload, TheStatusTellsWhatTheServerDoesNotLike)
{
    const std::string again = "Try again.";
    const std::string permissions = "Check the path and the user's permissions there.";
    const struct
    {
        const char* point;
        const char* reply; // null: the connection ends
        int status;
        std::string reason;
    } cases[] = {
        {FtpServer::greeting, nullptr, 6, "the connection broke. " + again},
        {"PASS", "530 no", 2, "the server refused the log-in. Check the user name and the password."},
        {"MKD", "550 no", 2, "the server refused the folder. " + permissions},
        {"STOR", "550 no", 2, "the server refused the file. " + permissions},
        {"TYPE", "500 no", 8, "the upload failed. Try again with -vv to see why."},
    };
    for (const auto& one : cases) {
        FtpServer server;
        if (one.reply != nullptr) {
            server.answer(one.point, one.reply);
        } else {
            server.close(one.point);
        }
        const std::string to = url(server);
        expectFailure(mdch(command(to)), one.status,
                      "cannot upload " + m_file + " to " + to + ": " + one.reason);
    }
}

TEST_F(MdchUpload, AFailureAtTheEndTellsHowMuchWasSent)
{
    const struct
    {
        const char* reply;
        int status;
        const char* reason;
    } cases[] = {
        {"552 quota exceeded", 3, "the server has no room left. Make room there, or ask its administrator."},
        {"451 disk broken", 7,
         "not all of the file was sent or taken. Check that the file does not change, and try again."}};
    for (const auto& one : cases) {
        FtpServer server;
        server.answer(FtpServer::finalReply, one.reply);
        const std::string to = url(server);
        expectFailure(mdch(command(to)), one.status,
                      "cannot upload " + m_file + " to " + to +
                          " after 20000000 of 20000000 bytes: " + one.reason);
    }
}

TEST_F(MdchUpload, NobodyThere)
{
    const support::LoopbackPort refusing = support::closedPort();
    const std::string to = "ftp://127.0.0.1:" + std::to_string(refusing.port()) + "/song.mp3";
    expectFailure(mdch({"upload", m_file, to}), 6,
                  "cannot upload " + m_file + " to " + to +
                      ": nobody answers there. Check the host name, the port and the network.");
    const std::string unknown = "ftp://no-such-host.invalid/song.mp3";
    expectFailure(mdch({"upload", m_file, unknown}), 6,
                  "cannot upload " + m_file + " to " + unknown +
                      ": the host name is not known. Check it, and the network.");
    const std::string blank = "ftp://host/a b";
    expectFailure(mdch({"upload", m_file, blank}), 1,
                  "cannot upload " + m_file + " to " + blank +
                      ": the URL is not valid. Write blanks and control characters as %20 and the like.");
}

TEST_F(MdchUpload, TracesNeverShowThePassword)
{
    FtpServer server;
    server.account("me", "open sesame");
    std::vector<std::string> arguments = command(url(server));
    arguments.emplace_back("-vvvv");
    const Result result = mdch(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.err, HasSubstr("URL generated: ftp://" + server.host() + "/in/song.mp3\n"));
    EXPECT_THAT(result.err, Not(HasSubstr("sesame")));
}

// What happens at a terminal.
class MdchUploadTerminal : public MdchUpload
{
protected:
    void start(const std::vector<std::string>& arguments)
    {
        ProcessOptions options;
        options.terminalFd = m_terminal.fd();
        options.standardOutput = m_folder.file("out");
        m_process = std::make_unique<Process>(support::mdchCommand(arguments), options);
    }
    int status() { return m_process->wait().value_or(-1); }

    Terminal m_terminal;
    std::unique_ptr<Process> m_process;
};

TEST_F(MdchUploadTerminal, ThePasswordIsAskedForAndNotShown)
{
    FtpServer server;
    server.account("me", "open sesame");
    start({"upload", m_file, url(server)});
    ASSERT_TRUE(m_terminal.waitFor("Password for me at " + server.host() + ": "));
    EXPECT_FALSE(m_terminal.echoes());
    m_terminal.type("open sesame\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(server.uploads().size(), 1U);
    EXPECT_TRUE(m_terminal.echoes());
    EXPECT_THAT(m_terminal.shown(), Not(HasSubstr("sesame")));
    EXPECT_EQ(support::readFile(m_folder.file("out")), "");
}

TEST_F(MdchUploadTerminal, CtrlCAtThePromptLeavesTheTerminalAsItWas)
{
    const FtpServer server;
    start({"upload", m_file, url(server)});
    ASSERT_TRUE(m_terminal.waitFor("Password for "));
    ASSERT_FALSE(m_terminal.echoes());
    m_terminal.type("open\x03");
    EXPECT_EQ(status(), 130);
    EXPECT_TRUE(m_terminal.echoes());
    EXPECT_THAT(m_terminal.shown(), HasSubstr("\r\nmdch: interrupted after 0 bytes.\r\n"));
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(MdchUploadTerminal, CtrlDAtThePromptIsNoPassword)
{
    const FtpServer server;
    start({"upload", m_file, url(server)});
    ASSERT_TRUE(m_terminal.waitFor("Password for "));
    m_terminal.type("\x04");
    EXPECT_EQ(status(), 1);
    EXPECT_TRUE(m_terminal.echoes());
    EXPECT_THAT(
        m_terminal.shown(),
        HasSubstr("mdch: no password: the input ended. Use --password-file or --password-stdin.\r\n"));
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(MdchUpload, WithoutATerminalThereIsNobodyToAsk)
{
    const FtpServer server;
    // A session of its own has no terminal.
    std::vector<std::string> arguments = support::mdchCommand({"upload", m_file, url(server)});
    arguments.insert(arguments.begin(), {"setsid", "--wait"});
    expectFailure(support::runToEnd(arguments), 1,
                  "no password: there is no terminal to ask at. Use --password-file or --password-stdin.");
}

TEST_F(MdchUploadTerminal, TheProgressIsShownWithBarRateAndTimeLeft)
{
    support::Gate gate;
    FtpServer server;
    server.dataPoint(2000000); // what is missing behind it must not fit into the sockets' buffers
    server.wait(FtpServer::data, gate);
    start(command(url(server)));
    // The upload stands still in the middle; the line is shown again and again.
    ASSERT_TRUE(m_terminal.waitFor(" left")) << m_terminal.shown();
    gate.open();
    EXPECT_EQ(status(), 0);
    const std::string& shown = m_terminal.shown();
    EXPECT_THAT(shown,
                ContainsRegex("\\[=+ *\\] +[0-9]+%  [0-9.]+ MB of 20.0 MB  [0-9.]+ [kM]?B/s  [0-9:]+ left"));
    const std::string clearLine = "\r\x1b[K";
    ASSERT_GE(shown.size(), clearLine.size());
    EXPECT_EQ(shown.substr(shown.size() - clearLine.size()), clearLine); // nothing is left on the screen
}

TEST_F(MdchUploadTerminal, CtrlCBreaksTheUploadOffAndTellsWhatWasSent)
{
    FtpServer server;
    server.dataPoint(1000000);
    server.stall(FtpServer::data);
    start(command(url(server)));
    ASSERT_TRUE(m_terminal.waitFor(" MB of 20.0 MB"));
    m_terminal.type("\x03");
    EXPECT_EQ(status(), 130);
    EXPECT_THAT(m_terminal.shown(), ContainsRegex("mdch: interrupted after [1-9][0-9]* bytes\\."));
    EXPECT_TRUE(server.waitForOpenConnections(0));
}

TEST_F(MdchUpload, SignalsBreakTheUploadOffWhereverItWaits)
{
    for (const char* point : {FtpServer::greeting, "PASS", FtpServer::data, FtpServer::finalReply}) {
        FtpServer server;
        server.dataPoint(1000000);
        server.stall(point);
        ProcessOptions options;
        options.standardError = m_folder.file("err");
        Process process(support::mdchCommand(command(url(server))), options);
        ASSERT_TRUE(server.waitForPoint(point));
        process.signal(SIGTERM);
        EXPECT_EQ(process.wait(), 143) << point;
        EXPECT_THAT(support::readFile(options.standardError),
                    testing::MatchesRegex("mdch: interrupted after [0-9]+ bytes\\.\n"));
        EXPECT_TRUE(server.waitForOpenConnections(0)) << point;
    }
}

// A server that speaks TLS from the first byte on, with a certificate of the test CA.
class MdchUploadSecure : public MdchUpload
{
protected:
    std::vector<std::string> secureCommand()
    {
        return support::mdchCommand({"upload", m_file,
                                     "ftps://" + m_server.user() + "@" + m_server.host() + "/in/a",
                                     "--password-file", m_password});
    }

    support::Vsftpd m_server{support::Vsftpd::Security::kImplicitTls};
};

TEST_F(MdchUploadSecure, AServerThatTheSystemDoesNotTrustIsStatus4)
{
    expectFailure(support::runToEnd(secureCommand()), 4,
                  "cannot upload " + m_file + " to ftps://ftp@" + m_server.host() +
                      "/in/a: the server's certificate was not accepted. "
                      "Check the host name, and that the system trusts the server's authority.");
    EXPECT_FALSE(std::filesystem::exists(m_server.stored("a")));
}

// The program runs in a mount namespace of its own, where another folder lies over the system's trust store: only it
// sees that.
TEST_F(MdchUploadSecure, AServerThatTheSystemTrustsGetsTheFile)
{
    std::vector<std::string> arguments = {"unshare", "--mount"};
    if (geteuid() != 0) {
        arguments.emplace_back("--map-root-user");
    }
    std::vector<std::string> trial = arguments;
    trial.emplace_back("true");
    if (support::runToEnd(trial).status != 0) {
        GTEST_SKIP() << "this machine allows no mount namespaces";
    }
    const support::TempDir store;
    store.write("ca-certificates.crt", support::toPem(support::certificates().ca.certificate));
    arguments.insert(arguments.end(),
                     {"sh", "-ec", R"(mount --bind "$0" /etc/ssl/certs; exec "$@")", store.path()});
    const std::vector<std::string> upload = secureCommand();
    arguments.insert(arguments.end(), upload.begin(), upload.end());
    expectQuietSuccess(support::runToEnd(arguments));
    EXPECT_TRUE(support::readFile(m_server.stored("a")) == m_content) << "the bytes differ";
}

TEST_F(MdchUpload, APortWithoutTlsIsStatus5)
{
    FtpServer server;
    server.answer(FtpServer::greeting, "220 This is no TLS record, whatever a client makes of it");
    const std::string to = "ftps://" + server.host() + "/song.mp3";
    expectFailure(mdch({"upload", m_file, to}), 5,
                  "cannot upload " + m_file + " to " + to +
                      ": no TLS connection could be made. Check that this port speaks ftps.");
}

} // namespace
