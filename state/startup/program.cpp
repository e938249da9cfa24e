#include "state/startup/program.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/session.h"
#include "log/log_files.h"
#include "log/log_receiver.h"
#include "log/log_sink.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "state/hosts/host_connect.h"
#include "state/startup/command_line_work.h"
#include "state/startup/desktop_integration.h"
#include "state/startup/hash_job_run.h"
#include "state/startup/host_stores.h"
#include "state/url_grammar.h"
#include "state/version.h"
#include "sums/hash_entries.h"

namespace qvex {
namespace {

constexpr const char* kUsage =
    "Qvex3: nothing to do without a window. Examples:\n"
    "  Qvex3 -u ftp://user:password@host/folder/     connect, list the folder, log off\n"
    "  Qvex3 -f ftp://host/path/file -d ~/Downloads  fetch a file (or a whole folder)\n"
    "  Qvex3 -f 'ftp://host/folder;type=d' -d /tmp   list a folder to /tmp/host.txt\n"
    "  Qvex3 -u ftp://user@host/incoming/ a.zip b.txt upload files\n"
    "  Qvex3 -5m file... / Qvex3 -6m md5sums         compute / verify hash sums\n"
    "Options: -xa|-xi|-xx (text, image, Smart), -v (Update-ONLY), -d folder, -z (quiet).\n"
    "The exit status tells what happened; see README.md.\n";

// The session's events for a run without a window: the command line's work once logged in,
// the outcome bits, the end.
class UnattendedSession final : public SessionObserver {
  public:
    UnattendedSession(const ProgramState& state, HostConnector& connector)
        : state_(state), connector_(connector) {}

    void OnConnected(const std::string&, const std::string&) override {
        std::shared_ptr<SessionWorker> session = connector_.session();
        if (!session) {
            return;
        }
        // Nobody is there to end the session: it ends once the work is done.
        const CommandLineKind kind = state_.request.kind;
        if (kind >= CommandLineKind::Upload) {
            if (!QueueCommandLineWork(*session, state_.request, state_.settings, true)) {
                outcome_ |= UnqueuedWorkOutcome(kind);
            }
        } else {
            SetQuitWhenDone(*session, true);
        }
    }
    void OnOutcome(uint32_t bits) override { outcome_ |= bits; }

    uint32_t outcome() const { return outcome_.load(); }

  private:
    const ProgramState& state_;
    HostConnector& connector_;
    std::atomic<uint32_t> outcome_{0};
};

uint32_t RunHashSums(ProgramState& state, std::FILE* out) {
    const CommandLineRequest& request = state.request;
    std::optional<HashRequest> job = HashRequestFromCommandLine(
        static_cast<int>(request.kind), request.mode, request.flags, request.args);
    if (!job) {
        logRaw("@@@ Unable to read the file list of the hash-sum job");
        return kHashRunFailed;
    }
    return RunHashJob(state.heap, *job, state.settings, out);
}

}  // namespace

void BreakSession(SessionWorker& session) {
    {
        std::lock_guard guard(session.sendLock);
        platform::ShutdownSocket(session.data.handle());
        platform::ShutdownSocket(session.control.handle());
    }
    // A worker waiting for its next command wakes to end the session.
    CancelConnect(session);
}

ProgramState::ProgramState(CommandLineRequest commandLine) : request(std::move(commandLine)) {
    if (!heap.CreateHeap(SharedHeap::kDefaultPageCount)) {
        return;
    }
    InstallProcessHeap(&heap);
    settings.SetString("AppFile", platform::ProgramPath());
    dataFolder = platform::DataFolder();
    if (dataFolder.empty()) {
        const std::string wanted = platform::DataFolderPath();
        dataFolderWarning = "@@@ Unable to use the data folder " +
                            (wanted.empty() ? std::string("(no home folder)") : wanted) +
                            ": running without one, the log is kept in memory only and no "
                            "restart or statistics data is kept";
    }
    settings.SetString("AppData", dataFolder);
    settings.SetInt("AppVersion", static_cast<int32_t>(kAppVersion));
    StoreCommandLineKeys(request, settings);
    // An anonymous login sends the "EMail" setting as its password, whenever it changes.
    auto followEmail = [this](const std::string&) {
        SetUrlDefaults(nullptr, nullptr, settings.GetString("EMail").c_str(), nullptr);
    };
    settings.WatchSetting("EMail", followEmail);
    settings.LoadSettings();
    followEmail("EMail");
    ready_ = true;
}

ProgramState::~ProgramState() {
    if (ProcessHeap() == &heap) {
        InstallProcessHeap(nullptr);
    }
}

ProgramLog::ProgramLog(ProgramState& state, std::FILE* echo)
    : files_(LogFilesOptions{state.dataFolder, state.settings.GetInt("LogKeep"), {}}) {
    if (!files_.Open()) {
        return;
    }
    receiver_ = std::make_unique<LogReceiver>(state.heap, files_.currentView());
    receiver_->SetLogging(state.settings.GetInt("Logging") != 0);
    if (echo != nullptr) {
        receiver_->SetEcho([echo](char, std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), echo);
            std::fputc('\n', echo);
            std::fflush(echo);
        });
    }
    if (!receiver_->Start()) {
        receiver_.reset();
    }
    // Lines for the user that start-up could not log yet.
    if (!state.dataFolderWarning.empty()) {
        logRaw(state.dataFolderWarning.c_str());
    }
    for (const std::string& problem : state.request.problems) {
        logRaw(problem.c_str());
    }
}

void ProgramLog::Close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (receiver_) {
        receiver_->Stop();
    }
    (void)files_.ListSavedLogs();
    files_.Close();
}

bool CommandLineWork::hasWork() const {
    const CommandLineKind kind = state_.request.kind;
    return kind == CommandLineKind::ComputeSums || kind == CommandLineKind::VerifySums ||
           !state_.request.url().empty();
}

uint32_t CommandLineWork::Run(std::FILE* out) {
    const CommandLineKind kind = state_.request.kind;
    if (kind == CommandLineKind::ComputeSums || kind == CommandLineKind::VerifySums) {
        return RunHashSums(state_, out);
    }
    return state_.request.url().empty() ? 0 : RunConnection();
}

uint32_t CommandLineWork::RunConnection() {
    ProgramState& state = state_;
    HostStores stores(state);
    uint32_t status = 0;
    HostConnector connector(state.settings, stores.hosts(), stores.statistics(), stores.restart());
    UnattendedSession events(state, connector);
    connector.SetObserver(&events);
    connector.SetCommandHandlers(stores.handlers());
    ConnectResult result;
    bool stopped = false;
    {
        std::lock_guard guard(mutex_);
        stopped = stopping_;
        if (!stopped) {
            result = connector.ConnectToUrl(state.request.url(), HostFields{}, {});
            connector_ = &connector;
        }
    }
    if (result.outcome == ConnectOutcome::Started) {
        connector.WaitForSession();
        status = events.outcome();
    } else if (!stopped) {
        // No connection was even tried (the reason is in the log).
        status = kOutcomeConnectFailed;
    }
    {
        std::lock_guard guard(mutex_);
        connector_ = nullptr;
    }
    connector.Shutdown(state.dataFolder);
    return status;
}

void CommandLineWork::Stop() {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    if (connector_ == nullptr) {
        return;
    }
    if (std::shared_ptr<SessionWorker> session = connector_->session()) {
        BreakSession(*session);
    }
}

uint32_t RunWithoutWindow(ProgramState& state, const ProgramStreams& streams,
                          platform::StopSignals& stops) {
    ProgramLog log(state, state.request.silent ? nullptr : streams.err);
    // Running without a data folder is told on the error stream even without the echo.
    if (!state.dataFolderWarning.empty() && streams.err != nullptr &&
        (state.request.silent || log.receiver() == nullptr)) {
        std::fprintf(streams.err, "%s\n", state.dataFolderWarning.c_str());
    }
    CommandLineWork work(state);
    stops.Start([&work] { work.Stop(); });
    uint32_t status = 0;
    if (work.hasWork()) {
        status = work.Run(streams.out);
    } else if (streams.err != nullptr) {
        std::fputs(kUsage, streams.err);
    }
    stops.Finish();
    log.Close();
    state.settings.SaveSettings();
    return status;
}

bool DisplayAvailable() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

int RunProgram(std::span<const std::string> arguments, ProgramWindow* window,
               const ProgramStreams& streams, std::span<char*> argumentMemory) {
    // Before any thread starts, so that every thread holds the signals back.
    platform::StopSignals stops;
    ProgramState state(ParseCommandLine(arguments));
    HideUrlPasswords(state.request, argumentMemory);
    if (!state.ready()) {
        if (streams.err != nullptr) {
            std::fputs("Qvex3: the shared heap could not be made\n", streams.err);
        }
        return kCannotStart;
    }
    const bool windowed = window != nullptr && !state.request.silent && DisplayAvailable();
    // A run without a display has no desktop whose integration it could keep.
    if (windowed) {
        KeepDesktopIntegration(state.request);
    }
    uint32_t status =
        windowed ? window->Run(state, stops) : RunWithoutWindow(state, streams, stops);
    return static_cast<int>(status & 0xFF);
}

}  // namespace qvex
