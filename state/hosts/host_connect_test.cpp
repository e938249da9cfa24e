#include "state/hosts/host_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/control_connection.h"
#include "platform/registry_file.h"
#include "state/hosts/host_list.h"
#include "state/hosts/host_test_print.h"
#include "state/settings.h"
#include "state/statistics_database.h"
#include "state/url_grammar.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/scripted_session.h"
#include "tests/support/temp_env.h"

namespace qvex {
namespace {

using test::LogCapture;
using test::ScriptedPeer;

// The windows' side: records what reaches it, and can end the session once it is connected.
class WindowObserver : public SessionObserver {
  public:
    void OnTransferStarted(uint32_t tick) override { Add("started " + std::to_string(tick)); }
    void OnTransferEnded(uint32_t tick) override { Add("ended " + std::to_string(tick)); }
    void OnConnected(const std::string&, const std::string& sessionUrl) override {
        Add("connected " + sessionUrl);
        if (onConnected) {
            onConnected();
        }
    }
    void OnOutcome(uint32_t bits) override { Add("outcome " + std::to_string(bits)); }
    void OnSessionEnded(int exitCode) override { Add("session ended " + std::to_string(exitCode)); }

    std::vector<std::string> Events() {
        std::lock_guard guard(lock_);
        return events_;
    }

    std::function<void()> onConnected;

  private:
    void Add(std::string event) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
    }

    std::mutex lock_;
    std::vector<std::string> events_;
};

class HostConnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults_ = GetUrlDefaults();
        SetUrlDefaults("ftp", "anonymous", "guest@example.org", "21");
        settings_.SetInt("Statistics", 1);
        settings_.SetInt("Passive", 1);
        settings_.SetInt("XAppVersion", 0x03000000);
        connector_.SetObserver(&window_);
        CommandHandlers handlers;
        handlers[kCommandPrintDirectory] = [](SessionWorker&, SessionCommand&) { return 257; };
        handlers[kCommandList] = [](SessionWorker&, SessionCommand&) { return 226; };
        connector_.SetCommandHandlers(handlers);
        window_.onConnected = [this] { SetQuitWhenDone(*connector_.session(), true); };
    }
    void TearDown() override {
        SetUrlDefaults(defaults_.scheme.c_str(), defaults_.user.c_str(), defaults_.password.c_str(),
                       defaults_.port.c_str());
    }

    // The server side of a login that the client ends with QUIT.
    static void ScriptLogin(ScriptedPeer& peer) {
        test::ScriptGreetingAndLogin(peer)
            .ReadLine()
            .SendLine("215 UNIX Type: L8")
            .ReadLine()
            .SendLine("500 Unknown command")
            .ReadUntilLine("QUIT")
            .ReadToEnd();
    }

    static std::string Local(uint16_t port, const std::string& path = "") {
        return "127.0.0.1:" + std::to_string(port) + path;
    }

    std::vector<LogCapture::Line> Lines(const std::string& kind) {
        std::vector<LogCapture::Line> lines;
        for (const LogCapture::Line& line : log_.Take()) {
            if (kind.empty() || line.kind == kind) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    UrlDefaults defaults_;
    LogCapture log_;
    test::TempEnv env_;
    const std::string registryPath_ = env_.path("registry.reg");
    platform::RegistryFile registry_{registryPath_};
    Settings settings_{registry_};
    StatisticsDatabase statistics_{env_.root(), settings_};
    RestartDatabase restart_{env_.root()};
    HostList hosts_{registry_, settings_, &statistics_};
    WindowObserver window_;
    HostConnector connector_{settings_, hosts_, &statistics_, &restart_};
};

TEST_F(HostConnectTest, ConnectionAndFileTransfersAreCounted) {
    ScriptedPeer peer;
    ScriptLogin(peer);
    ASSERT_TRUE(peer.Start());
    const std::string url = Local(peer.port());
    ASSERT_TRUE(hosts_.SaveHostEntry(url, "alice", "pw-Secret-123", 0));
    const std::string registryBefore = test::ReadFileBytes(registryPath_);

    CommandHandlers handlers;
    handlers[kCommandPrintDirectory] = [](SessionWorker&, SessionCommand&) { return 257; };
    // The start directory's listing stands in for transfers: a file of 5000 bytes, a listing
    // (announced with 0 bytes) and a file of unknown size with more than 32 bits of bytes.
    handlers[kCommandList] = [](SessionWorker& session, SessionCommand&) {
        SharedHeap* heap = ProcessHeap();
        (void)heap->PublishIntPair("Xfer", 5000, 0);
        session.observer->OnTransferStarted(1000);
        (void)heap->PublishIntPair("Xfer", 2500, 0);
        session.observer->OnTransferProgress(1100);
        LogTransferSummaryAt(session, "received", 5000, 1000, 1250);
        (void)heap->PublishIntPair("Xfer", 0, 0);
        session.observer->OnTransferStarted(2000);
        LogTransferSummaryAt(session, "cached", 300, 2000, 2010);
        (void)heap->PublishIntPair("Xfer", -1, -1);
        session.observer->OnTransferStarted(3000);
        LogTransferSummaryAt(session, "received", 6000000000, 3000, 4000);
        return 226;
    };
    connector_.SetCommandHandlers(handlers);

    const HostFields fields{url, "alice", "pw-Secret-123", true};
    const ConnectResult result = connector_.Connect(fields, false, {});
    ASSERT_EQ(result.outcome, ConnectOutcome::Started);
    EXPECT_EQ(result.fields, fields);
    EXPECT_FALSE(result.selectHostText);
    connector_.WaitForSession();
    EXPECT_FALSE(connector_.sessionRunning());
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"USER alice", "PASS pw-Secret-123", "SYST",
                                                      "FEAT", "QUIT"}));

    // Everything agreed: nothing was saved. "LastHost" names the entry.
    EXPECT_EQ(test::ReadFileBytes(registryPath_), registryBefore);
    EXPECT_EQ(settings_.GetString("LastHost"), url);

    const std::optional<HostStatistics> counted =
        statistics_.ReadHostRecord(statistics_.FindHostRecord("127.0.0.1", false));
    ASSERT_TRUE(counted.has_value());
    EXPECT_NE(counted->lastConnect, 0u);
    EXPECT_EQ(*counted, (HostStatistics{counted->lastConnect, 1, 2, 6000005000, 1250}));
    EXPECT_EQ(hosts_.Find(url)->lastConnect, counted->lastConnect);
    EXPECT_TRUE(connector_.countedThisRun());
    EXPECT_EQ(
        window_.Events(),
        (std::vector<std::string>{"connected " + url, "started 1000", "ended 1250", "started 2000",
                                  "ended 2010", "started 3000", "ended 4000", "session ended 1"}));

    // The password shows in no log line, the PASS command included.
    bool sawPass = false;
    for (const LogCapture::Line& line : Lines("")) {
        EXPECT_EQ(line.text.find("pw-Secret-123"), std::string::npos) << line.text;
        sawPass = sawPass || line.text == "<PASS ****";
    }
    EXPECT_TRUE(sawPass);

    connector_.Shutdown(env_.root());
    EXPECT_EQ(test::ReadFileBytes(env_.path("QvexMRU.txt")), url + "\n");
    EXPECT_FALSE(statistics_.isOpen());
}

struct CredentialRow {
    const char* name;
    HostEntry saved;
    HostFields fields;  // host is filled in by the test
    bool resumption;
    HostFields after;
    std::string savedUser;
    std::string savedPassword;
};

TEST_F(HostConnectTest, FieldsDecideWhatIsSaved) {
    const CredentialRow rows[] = {
        {"all agree",
         {"", "alice", "pw", 0, 0},
         {"", "alice", "pw", true},
         false,
         {"", "alice", "pw", true},
         "alice",
         "pw"},
        {"a new password to save",
         {"", "alice", "pw", 0, 0},
         {"", "alice", "new", true},
         false,
         {"", "alice", "new", true},
         "alice",
         "new"},
        {"the box unchecked",
         {"", "alice", "pw", 0, 0},
         {"", "alice", "pw", false},
         false,
         {"", "alice", "pw", false},
         "alice",
         ""},
        {"anonymous",
         {"", "alice", "pw", 0, 0},
         {"", "anonymous", "me@x", true},
         false,
         {"", "", "", false},
         "",
         ""},
        {"no user",
         {"", "alice", "pw", 0, 0},
         {"", "", "left", true},
         false,
         {"", "", "", false},
         "",
         ""},
        {"no password to save",
         {"", "", "", 0, 0},
         {"", "bob", "", true},
         false,
         {"", "bob", "", false},
         "bob",
         ""},
        {"a resumption saves nothing",
         {"", "alice", "pw", 0, 0},
         {"", "carol", "c", true},
         true,
         {"", "carol", "c", true},
         "alice",
         "pw"},
    };
    // Nothing listens there: each session ends at its connect.
    const std::string url = Local(test::FreeLoopbackPort());
    for (const CredentialRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(hosts_.SaveHostEntry(url, row.saved.user, row.saved.password, 0));
        const std::string registryBefore = test::ReadFileBytes(registryPath_);
        HostFields fields = row.fields;
        fields.host = url;
        HostFields after = row.after;
        after.host = url;
        const ConnectResult result = connector_.Connect(fields, row.resumption, {});
        EXPECT_EQ(result.outcome, ConnectOutcome::Started);
        EXPECT_EQ(result.fields, after);
        connector_.WaitForSession();
        EXPECT_EQ(hosts_.Find(url), (HostEntry{url, row.savedUser, row.savedPassword, 0, 0}));
        if (row.savedUser == row.saved.user && row.savedPassword == row.saved.password) {
            EXPECT_EQ(test::ReadFileBytes(registryPath_), registryBefore);
        }
    }
    EXPECT_EQ(window_.Events().back(), "session ended 0");
    EXPECT_FALSE(connector_.countedThisRun());
}

TEST_F(HostConnectTest, TheFieldsGiveTheLogin) {
    ScriptedPeer peer;
    ScriptLogin(peer);
    ASSERT_TRUE(peer.Start(2));
    const std::string url = Local(peer.port(), "/pub");
    ASSERT_TRUE(hosts_.SaveHostEntry(url, "alice", "", 0));
    // A password typed but not to be saved is still sent.
    ASSERT_EQ(connector_.Connect({url, "alice", "typed", false}, false, {}).outcome,
              ConnectOutcome::Started);
    connector_.WaitForSession();
    // An anonymous login takes the URL's defaults.
    ASSERT_EQ(connector_.Connect({url, "anonymous", "x", false}, false, {}).outcome,
              ConnectOutcome::Started);
    connector_.WaitForSession();
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.lines(0),
              (std::vector<std::string>{"USER alice", "PASS typed", "SYST", "FEAT", "QUIT"}));
    EXPECT_EQ(peer.lines(1), (std::vector<std::string>{"USER anonymous", "PASS guest@example.org",
                                                       "SYST", "FEAT", "QUIT"}));
    const std::optional<HostEntry> saved = hosts_.Find(url);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->user, "");
    EXPECT_EQ(saved->password, "");
}

TEST_F(HostConnectTest, MalformedEntriesNeverStartASession) {
    ASSERT_TRUE(hosts_.SaveHostEntry("http://127.0.0.1/", "", "", 0));
    ASSERT_TRUE(hosts_.SaveHostEntry("not a url", "", "", 0));
    for (const char* host : {"ftp://not.in.the.list/", "http://127.0.0.1/", "not a url", ""}) {
        SCOPED_TRACE(host);
        const HostFields fields{host, "u", "p", true};
        const ConnectResult result = connector_.Connect(fields, false, {});
        EXPECT_EQ(result.outcome, ConnectOutcome::Malformed);
        EXPECT_TRUE(result.selectHostText);
        EXPECT_EQ(result.fields, fields);
        EXPECT_EQ(connector_.session(), nullptr);
        EXPECT_EQ(Lines(""), (std::vector<LogCapture::Line>{{"LogRaw", "*** malformed URL"}}));
    }
    EXPECT_EQ(settings_.GetString("LastHost"), "");
    EXPECT_EQ(statistics_.FindHostRecord("127.0.0.1", false), 0);

    // The scheme compares without regard to case.
    const std::string upper = "FTP://" + Local(test::FreeLoopbackPort());
    ASSERT_TRUE(hosts_.SaveHostEntry(upper, "", "", 0));
    EXPECT_EQ(connector_.Connect({upper, "", "", false}, false, {}).outcome,
              ConnectOutcome::Started);
    connector_.WaitForSession();
}

TEST_F(HostConnectTest, RestartQuestionCanCancelTheConnect) {
    ASSERT_EQ(restart_.ClaimRestartSlot(false), 1);
    restart_.SetRestartField(kRestartFieldHost, "ftp://old.example/");
    restart_.SetRestartPending(1);
    settings_.SetInt("RestartDelete", 1);
    connector_.SetResumeShown(true);
    const std::string url = Local(test::FreeLoopbackPort());
    ASSERT_TRUE(hosts_.SaveHostEntry(url, "", "", 0));

    std::vector<std::string> asked;
    RestartAnswer answer = RestartAnswer::Cancel;
    const AskRestartQuestion ask = [&](const std::string& title, const std::string& text) {
        asked.push_back(title + "|" + text);
        return answer;
    };
    EXPECT_EQ(connector_.Connect({url, "", "", false}, false, ask).outcome,
              ConnectOutcome::Cancelled);
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "Restart Question|Preserve restart info for 'ftp://old.example/'?\r\n\r\n"
                         "(NO will discard restart info!)"}));
    EXPECT_TRUE(connector_.resumeShown());
    EXPECT_EQ(restart_.GetRestartPending(), 1u);
    EXPECT_EQ(connector_.session(), nullptr);
    EXPECT_EQ(settings_.GetString("LastHost"), "");

    answer = RestartAnswer::No;
    EXPECT_EQ(connector_.Connect({url, "", "", false}, false, ask).outcome,
              ConnectOutcome::Started);
    connector_.WaitForSession();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(connector_.resumeShown());
    EXPECT_EQ(restart_.GetRestartPending(), 0u);
    EXPECT_EQ(settings_.GetString("LastHost"), url);
}

TEST_F(HostConnectTest, UrlsFromOutsideTheList) {
    // Refused texts never show their password, near misses of the grammar included.
    const std::pair<const char*, const char*> refused[] = {
        {"ftp://u:topsecret@bad host", "ftp://u:****@bad host"},
        {"ftp:/u:topsecret@h/", "ftp:****@h/"},
        {"ftp//u:topsecret@h/", "ftp//u:****@h/"},
        {"ftp:///u:topsecret@h/", "ftp:///u:****@h/"},
    };
    for (const auto& [text, masked] : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(connector_.ConnectToUrl(text, {}, {}).outcome, ConnectOutcome::Malformed);
        EXPECT_EQ(
            Lines(""),
            (std::vector<LogCapture::Line>{{"LogRaw", std::string("*** Invalid URL: ") + masked}}));
    }
    EXPECT_EQ(hosts_.size(), 0u);

    // Users and passwords as "user:password"; no saved entry for nullptr.
    struct Row {
        const char* name;
        const char* saved;
        const char* userPart;  // between "ftp://" and the host
        const char* login;     // as the wire shows it
        HostFields after;      // host filled in
        const char* savedAfter;
    };
    const Row rows[] = {
        {"a bare URL logs in with the saved user and password",
         "alice:pw",
         "",
         "alice:pw",
         {"", "alice", "pw", true},
         "alice:pw"},
        {"a saved user without a saved password",
         "alice:",
         "",
         "alice:",
         {"", "alice", "", false},
         "alice:"},
        {"a saved anonymous entry", ":", "", "anonymous:guest@example.org", {}, ":"},
        {"the saved user without a password keeps the saved password",
         "alice:pw",
         "alice@",
         "alice:pw",
         {"", "alice", "pw", true},
         "alice:pw"},
        {"the URL's user and password win",
         "alice:pw",
         "bob:pw2@",
         "bob:pw2",
         {"", "bob", "pw2", true},
         "bob:pw2"},
        {"a new entry keeps no password of the URL",
         nullptr,
         "bob:pw2@",
         "bob:pw2",
         {"", "bob", "pw2", false},
         "bob:"},
    };
    auto split = [](std::string text) {
        const size_t colon = text.find(':');
        return std::pair{text.substr(0, colon), text.substr(colon + 1)};
    };
    ScriptedPeer peer;
    ScriptLogin(peer);
    ASSERT_TRUE(peer.Start(std::size(rows)));
    const std::string canonical = "ftp://" + Local(peer.port(), "/pub");
    // What each run's wire must show, checked once the peer has read it all.
    std::vector<std::vector<std::string>> logins;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        (void)hosts_.RemoveHostEntry(canonical);
        ASSERT_FALSE(hosts_.Contains(canonical));
        if (row.saved != nullptr) {
            const auto [user, password] = split(row.saved);
            ASSERT_TRUE(hosts_.SaveHostEntry(canonical, user, password, 0));
        }
        const std::string registryBefore = test::ReadFileBytes(registryPath_);
        const ConnectResult result = connector_.ConnectToUrl(
            "ftp://" + std::string(row.userPart) + Local(peer.port(), "/pub;type=i"), {}, {});
        ASSERT_EQ(result.outcome, ConnectOutcome::Started);
        HostFields after = row.after;
        after.host = canonical;
        EXPECT_EQ(result.fields, after);
        connector_.WaitForSession();
        const auto [wireUser, wirePassword] = split(row.login);
        logins.push_back({"USER " + wireUser, "PASS " + wirePassword, "SYST", "FEAT", "QUIT"});
        EXPECT_EQ(hosts_.Urls(), (std::vector<std::string>{canonical}));
        EXPECT_EQ(hosts_.selected(), canonical);
        const std::optional<HostEntry> saved = hosts_.Find(canonical);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(split(row.savedAfter), std::pair(saved->user, saved->password));
        // An entry the connect did not change is not even rewritten.
        if (row.saved != nullptr && std::string(row.saved) == row.savedAfter) {
            EXPECT_EQ(test::ReadFileBytes(registryPath_), registryBefore);
        }
        EXPECT_EQ(settings_.GetString("LastHost"), canonical);
    }
    ASSERT_TRUE(peer.Wait());
    ASSERT_EQ(peer.connectionCount(), logins.size());
    for (size_t run = 0; run < logins.size(); ++run) {
        SCOPED_TRACE(rows[run].name);
        EXPECT_EQ(peer.lines(run), logins[run]);
    }
}

TEST_F(HostConnectTest, NothingIsCountedWithStatisticsOff) {
    settings_.SetInt("Statistics", 0);
    ASSERT_TRUE(statistics_.OpenStatisticsDatabase());
    ASSERT_TRUE(test::FileExists(env_.path("QvexSdb.dat")));
    ScriptedPeer peer;
    ScriptLogin(peer);
    ASSERT_TRUE(peer.Start());
    const std::string url = Local(peer.port());
    ASSERT_TRUE(hosts_.SaveHostEntry(url, "", "", 0));
    ASSERT_EQ(connector_.Connect({url, "", "", false}, false, {}).outcome, ConnectOutcome::Started);
    connector_.WaitForSession();
    ASSERT_TRUE(peer.Wait());
    connector_.CountTransferEnded(100, 10);
    EXPECT_FALSE(connector_.countedThisRun());
    EXPECT_EQ(hosts_.Find(url)->lastConnect, 0u);
    connector_.Shutdown(env_.root());
    EXPECT_FALSE(test::FileExists(env_.path("QvexMRU.txt")));
    // The empty statistics file goes at closing while counting is off.
    EXPECT_FALSE(test::FileExists(env_.path("QvexSdb.dat")));
}

TEST_F(HostConnectTest, OneSessionAtATimeAndShutdownEndsIt) {
    ScriptedPeer peer;
    peer.ReadToEnd();  // never greets
    ASSERT_TRUE(peer.Start());
    const std::string url = Local(peer.port());
    ASSERT_TRUE(hosts_.SaveHostEntry(url, "", "", 0));
    ASSERT_EQ(connector_.Connect({url, "", "", false}, false, {}).outcome, ConnectOutcome::Started);
    EXPECT_TRUE(connector_.sessionRunning());
    EXPECT_EQ(connector_.Connect({url, "", "", false}, false, {}).outcome, ConnectOutcome::Busy);
    // Cancel a session that waits for the greeting, not one that has yet to connect.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.connectionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(peer.connectionCount(), 1u);
    connector_.Shutdown(env_.root());
    EXPECT_FALSE(connector_.sessionRunning());
    EXPECT_EQ(window_.Events().back(), "session ended 0");
    ASSERT_TRUE(peer.Wait());
}

}  // namespace
}  // namespace qvex
