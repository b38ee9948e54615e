#include "support_icecast.h"

#include "support/sockets.h"

#include <chrono>
#include <stdexcept>

namespace support {

namespace {

constexpr std::chrono::seconds kStartDeadline{30};
constexpr const char* kAdminCredentials = "YWRtaW46dG9uZQ=="; // admin:tone

} // namespace

Icecast::Icecast(Program program) : m_mount(program == Program::kOgg ? "/live.ogg" : "/live.mp3")
{
    m_folder.makeDir("web");
    constexpr int kAttempts = 10; // another program may take the port between its choice and the start
    bool started = false;
    for (int attempt = 0; attempt < kAttempts && !started; ++attempt) {
        started = start();
    }
    if (!started) {
        throw std::runtime_error("icecast2 does not start: " + readFile(m_folder.file("error.log")));
    }
    if (program == Program::kNone) {
        return;
    }
    ProcessOptions options;
    options.standardError = m_folder.file("source.log");
    m_source = std::make_unique<Process>(sourceOf(program), options);
    waitUntil([this] { return !m_source->isRunning() || isOnAir(); }, kStartDeadline);
    if (!isOnAir()) {
        throw std::runtime_error("the station is not on air: " + readFile(m_folder.file("source.log")) +
                                 readFile(m_folder.file("error.log")));
    }
}

std::vector<std::string> Icecast::sourceOf(Program program) const
{
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-re"};
    if (program == Program::kOgg) {
        // One frame a page: a listener has no second's worth of sound to wait for.
        command.insert(command.end(),
                       {"-f", "lavfi", "-i", "anoisesrc=sample_rate=44100:amplitude=0.5", "-c:a", "libvorbis",
                        "-q:a", "9", "-f", "ogg", "-page_duration", "1", "-content_type", "application/ogg"});
    } else {
        const std::string tone = m_folder.file("tone.mp3");
        const Result made =
            runToEnd({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=5:sample_rate=44100", "-b:a", "320k", tone});
        if (made.status != 0) {
            throw std::runtime_error("ffmpeg makes no tone: " + made.err);
        }
        command.insert(command.end(), {"-stream_loop", "-1", "-i", tone, "-c:a", "copy", "-f", "mp3",
                                       "-content_type", "audio/mpeg"});
    }
    command.push_back("icecast://source:tone@127.0.0.1:" + std::to_string(m_port) + m_mount);
    return command;
}

Icecast::~Icecast() = default;

bool Icecast::start()
{
    m_port = LoopbackPort().port();
    const std::string file = m_folder.write("icecast.xml", configuration());
    giveAway(m_folder.path());
    ProcessOptions options;
    options.withoutPrivileges = true; // it refuses to be root
    m_server = std::make_unique<Process>(std::vector<std::string>{"icecast2", "-c", file}, options);
    waitUntil([this] { return !m_server->isRunning() || m_server->listens(m_port); }, kStartDeadline);
    return m_server->isRunning() && m_server->listens(m_port);
}

std::string Icecast::configuration() const
{
    return "<icecast>\n"
           "  <location>here</location><admin>nobody@localhost</admin><hostname>127.0.0.1</hostname>\n"
           "  <limits><clients>20</clients><sources>2</sources><queue-size>524288</queue-size>\n"
           "    <burst-size>65535</burst-size></limits>\n"
           "  <authentication><source-password>tone</source-password><admin-user>admin</admin-user>\n"
           "    <admin-password>tone</admin-password></authentication>\n"
           "  <listen-socket><port>" +
           std::to_string(m_port) +
           "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
           "  <mount type=\"normal\"><mount-name>" +
           utf8Mount +
           "</mount-name><charset>UTF-8</charset></mount>\n"
           "  <fileserve>1</fileserve>\n"
           "  <paths><basedir>/usr/share/icecast2</basedir><webroot>" +
           m_folder.file("web") +
           "</webroot>\n"
           "    <adminroot>/usr/share/icecast2/admin</adminroot><logdir>" +
           m_folder.path() +
           "</logdir></paths>\n"
           "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog></logging>\n"
           "  <security><chroot>0</chroot></security>\n"
           "</icecast>\n";
}

std::string Icecast::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void Icecast::addFile(const std::string& name, const std::string& content) const
{
    m_folder.write("web/" + name, content);
}

bool Icecast::announce(const std::string& mount, const std::string& query) const
{
    RawClient client(m_port);
    client.send("GET /admin/metadata?mode=updinfo&mount=" + mount + "&" + query +
                " HTTP/1.0\r\nAuthorization: Basic " + kAdminCredentials + "\r\n\r\n");
    return client.readAll().find("Metadata update successful") != std::string::npos;
}

bool Icecast::isOnAir() const
{
    // Nobody asks before the source is there: the server does not survive every connection while it starts.
    if (readFile(m_folder.file("error.log")).find("Source logging in") == std::string::npos) {
        return false;
    }
    RawClient client(m_port);
    client.send("GET " + m_mount + " HTTP/1.0\r\n\r\n");
    return client.readUntil("\r\n").find(" 200 ") != std::string::npos;
}

} // namespace support
