// The Host page on the offscreen platform, over the stores a run opens in a temporary home:
// its texts, the host list and its completion, what a connect saves in the registry, bad
// URLs, sessions with a real pyftpdlib, a closed port and a silent peer, and the restart
// question.
#include "ui/host_page.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/session_worker.h"
#include "platform/registry_file.h"
#include "state/hosts/host_connect.h"
#include "state/hosts/host_list.h"
#include "state/restart_database.h"
#include "state/settings.h"
#include "state/startup/host_stores.h"
#include "state/startup/program.h"
#include "tests/support/ftp_servers.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_env.h"
#include "ui/main_window.h"
#include "ui/options_page.h"

namespace qvex {
namespace {

constexpr int kWaitMs = 15000;

struct Seed {
    std::string url;
    std::string user;
    std::string password;
};

// A port that nothing listens on: the peer's listener is closed again at once.
uint16_t ClosedPort() {
    test::ScriptedPeer peer;
    return peer.port();
}

std::string LocalUrl(uint16_t port) {
    return "ftp://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace

class HostPageTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempEnv> env_;
    std::unique_ptr<ProgramState> state_;
    std::unique_ptr<test::LogCapture> log_;
    std::unique_ptr<HostStores> stores_;
    std::unique_ptr<HostConnector> connector_;
    std::unique_ptr<HostPage> page_;
    HostPage* pageInWindow_ = nullptr;  // a page the main window owns

    // The stores as a run opens them, with `seeds` saved in the registry before, and the
    // page over them.
    void Open(const std::vector<Seed>& seeds) {
        {
            HostList hosts(state_->registry, state_->settings);
            for (const Seed& seed : seeds) {
                QVERIFY(hosts.SaveHostEntry(seed.url, seed.user, seed.password, 0));
            }
        }
        stores_ = std::make_unique<HostStores>(*state_);
        connector_ = std::make_unique<HostConnector>(state_->settings, stores_->hosts(),
                                                     stores_->statistics(), stores_->restart());
        connector_->SetCommandHandlers(stores_->handlers());
        connector_->SetResumeShown(stores_->resumeShown());
        page_ = std::make_unique<HostPage>(state_->settings, stores_->hosts(), *connector_,
                                           stores_->restart());
        page_->resize(760, 320);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
        (void)log_->Take();
    }

    template <typename T>
    T* Control(const char* name) {
        T* control = page_->findChild<T*>(name);
        if (control == nullptr) {
            qFatal("no control named %s", name);
        }
        return control;
    }
    QComboBox* HostField() {
        return (page_ ? page_.get() : pageInWindow_)->findChild<QComboBox*>("hostField");
    }
    QLineEdit* User() { return Control<QLineEdit>("userName"); }
    QLineEdit* Password() { return Control<QLineEdit>("password"); }
    QCheckBox* SavePassword() { return Control<QCheckBox>("savePassword"); }
    QPushButton* ConnectButton() { return Control<QPushButton>("connect"); }
    QPushButton* Logoff() { return Control<QPushButton>("logoff"); }
    QString State() { return Control<QLabel>("sessionState")->text(); }
    QString ConnectedTo() { return Control<QLineEdit>("connectedTo")->text(); }

    void SetFields(const QString& user, const QString& password, bool save) {
        User()->setText(user);
        Password()->setText(password);
        SavePassword()->setChecked(save);
    }
    // Typed where the keys go: the field takes them and hands them to its text.
    void TypeHost(const QString& text) {
        HostField()->setFocus();
        HostField()->lineEdit()->clear();
        QTest::keyClicks(HostField(), text);
    }

    // The entry as the next start reads it from the registry file.
    std::optional<HostEntry> Saved(const std::string& url) {
        platform::RegistryFile registry(env_->path("config/VbKs/Qvex/registry.reg"));
        Settings settings(registry);
        HostList hosts(registry, settings);
        hosts.LoadHostList();
        return hosts.Find(url);
    }

    bool Logged(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Answers the next restart question with `answer`, keeping what it showed.
    void AnswerQuestion(QMessageBox::StandardButton answer, QString* shown) {
        QTimer::singleShot(50, this, [this, answer, shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                AnswerQuestion(answer, shown);
                return;
            }
            *shown = box->windowTitle() + "|" + box->text() + "|" + QString::number(box->icon()) +
                     "|" + QString::number(box->standardButtons().toInt());
            box->button(answer)->click();
        });
    }

  private slots:
    void init() {
        env_ = std::make_unique<test::TempEnv>();
        state_ = std::make_unique<ProgramState>(CommandLineRequest{});
        QVERIFY(state_->ready());
        QVERIFY(!state_->dataFolder.empty());
        log_ = std::make_unique<test::LogCapture>();
    }

    void cleanup() {
        pageInWindow_ = nullptr;
        page_.reset();
        connector_.reset();
        stores_.reset();
        log_.reset();
        state_.reset();
        env_.reset();
    }

    void textsAndTooltips() {
        Open({});
        struct Row {
            const char* name;
            QString label;  // the text of the control or of its label
            QString tip;
        };
        const std::vector<Row> rows = {
            {"hostField", "&Uniform Resource Locator (URL):",
             "FTP host to connect to: choose an entry, or type "
             "ftp://[user[:password]@]host[:port]/path and press Enter"},
            {"userName", "User &name:", "User name on FTP server - BLANK for \"anonymous\""},
            {"password", "&Password:", "Password - BLANK with \"anonymous\" login"},
            {"savePassword", "&Save password", "Remember password for this host"},
            {"connectedTo", "Connected To:", "The FTP server of the running session"},
            {"connect", "&Connect", "Logon (connect) to FTP server"},
            {"logoff", "&Logoff", "Logoff (disconnect) from FTP server"},
            {"restart", "Re&start",
             "Reconnect and resume the interrupted transfer of the last session"},
        };
        for (const Row& row : rows) {
            QWidget* control = Control<QWidget>(row.name);
            QString label;
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                label = button->text();
            }
            for (QLabel* candidate : page_->findChildren<QLabel*>()) {
                if (candidate->buddy() == control) {
                    label = candidate->text();
                }
            }
            QCOMPARE(label, row.label);
            QCOMPARE(control->toolTip(), row.tip);
        }
        QCOMPARE(Password()->echoMode(), QLineEdit::Password);
        QVERIFY(Control<QLineEdit>("connectedTo")->isReadOnly());
        QVERIFY(HostField()->isEditable());
        QVERIFY(ConnectButton()->isEnabled());
        QVERIFY(!Logoff()->isEnabled());
        QVERIFY(!Control<QPushButton>("restart")->isVisible());
        QCOMPARE(State(), QString("Not connected"));
    }

    void listInItsOrderLastHostSelectedAndSelectionFillsFields() {
        state_->settings.SetInt("HostUrlView", kHostViewAlphabetic);
        state_->settings.SetString("LastHost", "ftp://beta.example.org/pub/");
        Open({{"ftp://gamma.example.org/", "", ""},
              {"ftp://beta.example.org/pub/", "alice", ""},
              {"ftp://alpha.example.org/", "bob", "pw1"}});
        QStringList items;
        for (int i = 0; i < HostField()->count(); ++i) {
            items << HostField()->itemText(i);
        }
        QCOMPARE(items, QStringList({"ftp://alpha.example.org/", "ftp://beta.example.org/pub/",
                                     "ftp://gamma.example.org/"}));
        QCOMPARE(page_->selectedHost(), QString("ftp://beta.example.org/pub/"));
        QCOMPARE(User()->text(), QString("alice"));
        QCOMPARE(Password()->text(), QString());
        QVERIFY(!SavePassword()->isChecked());

        QSignalSpy selected(page_.get(), &HostPage::hostSelected);
        HostField()->setCurrentIndex(0);
        QCOMPARE(User()->text(), QString("bob"));
        QCOMPARE(Password()->text(), QString("pw1"));
        QVERIFY(SavePassword()->isChecked());
        HostField()->setCurrentIndex(2);
        QCOMPARE(User()->text(), QString());
        QVERIFY(!SavePassword()->isChecked());
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(0).at(0).toString(), QString("ftp://alpha.example.org/"));
        QCOMPARE(selected.at(1).at(0).toString(), QString("ftp://gamma.example.org/"));
        QCOMPARE(stores_->hosts().selected(), std::string("ftp://gamma.example.org/"));

        // The list changed beside the page: re-read, the named entry selected.
        QVERIFY(stores_->hosts().SaveHostEntry("ftp://delta.example.org/", "dora", "pw4", 0));
        page_->ReloadHosts("ftp://delta.example.org/");
        QCOMPARE(HostField()->count(), 4);
        QCOMPARE(page_->selectedHost(), QString("ftp://delta.example.org/"));
        QCOMPARE(User()->text(), QString("dora"));
        QCOMPARE(selected.count(), 3);
    }

    // In the window the page takes the Host tab, which stays the current one, and its
    // selection is the host whose options the "Advanced" page edits.
    void mainWindowFollowsTheSelection() {
        Open({{"ftp://alpha.example.org/", "", ""}, {"ftp://beta.example.org/", "", ""}});
        state_->settings.SetPerHostOption("ftp://beta.example.org/", kPerHostDirect, 1);
        MainWindow window(state_->settings, state_->heap);
        HostPage* page = page_.release();
        pageInWindow_ = page;
        window.SetHostPage(page);
        QCOMPARE(window.pages()->currentIndex(), 0);
        QCOMPARE(window.pages()->currentWidget(), page);
        auto* direct = window.optionsPage()->findChild<QCheckBox*>("PerHost2");
        QVERIFY(direct != nullptr);
        QVERIFY(!direct->isEnabled());
        HostField()->setCurrentIndex(1);
        QVERIFY(direct->isEnabled());
        QVERIFY(direct->isChecked());
        HostField()->setCurrentIndex(0);
        QVERIFY(direct->isEnabled());
        QVERIFY(!direct->isChecked());
    }

    void completionOffersTheListAndChoosingSelects() {
        Open({{"ftp://ftp.alpha.example.org/", "ann", "pw"},
              {"alpha.example.org", "", ""},
              {"ftp://beta.example.org/", "", ""}});
        auto* completion = page_->findChild<QCompleter*>("hostCompletion");
        QVERIFY(completion != nullptr);
        QAbstractItemView* popup = completion->popup();
        TypeHost("al");
        QTRY_VERIFY(popup->isVisible());
        QStringList shown;
        for (int row = 0; row < popup->model()->rowCount(); ++row) {
            shown << popup->model()->index(row, 0).data().toString();
        }
        // The empty prefix is tried before "ftp://ftp.".
        QCOMPARE(shown, QStringList({"alpha.example.org", "ftp://ftp.alpha.example.org/"}));
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(page_->selectedHost(), QString("ftp://ftp.alpha.example.org/"));
        QCOMPARE(HostField()->currentText(), QString("ftp://ftp.alpha.example.org/"));
        QCOMPARE(User()->text(), QString("ann"));
        // Choosing is not connecting.
        QTest::qWait(50);
        QVERIFY(page_->session() == nullptr);
        QCOMPARE(State(), QString("Not connected"));

        TypeHost("zz");
        QVERIFY(!popup->isVisible());
        state_->settings.SetInt("HostUrlAuto", 0);
        TypeHost("al");
        QTest::qWait(50);
        QVERIFY(!popup->isVisible());
    }

    // What a connect saves with the entry and leaves in the fields. The connect itself fails
    // (nothing listens), after the saving.
    void credentialsSavedWithTheEntry_data() {
        QTest::addColumn<QString>("savedUser");
        QTest::addColumn<QString>("savedPassword");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("shownUser");
        QTest::addColumn<QString>("shownPassword");
        QTest::addColumn<bool>("shownSave");
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<QString>("storedPassword");
        QTest::newRow("fields agree") << "bob"
                                      << "pw"
                                      << "bob"
                                      << "pw" << true << "bob"
                                      << "pw" << true << "bob"
                                      << "pw";
        QTest::newRow("anonymous clears") << "bob"
                                          << "pw"
                                          << "anonymous"
                                          << "x" << true << ""
                                          << "" << false << ""
                                          << "";
        QTest::newRow("empty user clears") << "bob"
                                           << "pw"
                                           << ""
                                           << "x" << true << ""
                                           << "" << false << ""
                                           << "";
        QTest::newRow("password not kept") << ""
                                           << ""
                                           << "alice"
                                           << "secret" << false << "alice"
                                           << "secret" << false << "alice"
                                           << "";
        QTest::newRow("password kept") << ""
                                       << ""
                                       << "alice"
                                       << "secret" << true << "alice"
                                       << "secret" << true << "alice"
                                       << "secret";
        QTest::newRow("empty password unticks") << "bob"
                                                << "pw"
                                                << "alice"
                                                << "" << true << "alice"
                                                << "" << false << "alice"
                                                << "";
        QTest::newRow("box alone differs") << "bob"
                                           << "pw"
                                           << "bob"
                                           << "pw" << false << "bob"
                                           << "pw" << false << "bob"
                                           << "";
    }
    void credentialsSavedWithTheEntry() {
        QFETCH(QString, savedUser);
        QFETCH(QString, savedPassword);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, save);
        const std::string url = LocalUrl(ClosedPort());
        Open({{url, savedUser.toStdString(), savedPassword.toStdString()}});
        HostField()->setCurrentIndex(0);
        SetFields(user, password, save);
        QSignalSpy ended(page_.get(), &HostPage::sessionEnded);
        QTest::mouseClick(ConnectButton(), Qt::LeftButton);
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(State(), QString("Connect failed"));
        QTEST(User()->text(), "shownUser");
        QTEST(Password()->text(), "shownPassword");
        QTEST(SavePassword()->isChecked(), "shownSave");
        const std::optional<HostEntry> stored = Saved(url);
        QVERIFY(stored.has_value());
        QTEST(QString::fromStdString(stored->user), "storedUser");
        QTEST(QString::fromStdString(stored->password), "storedPassword");
        QCOMPARE(state_->settings.GetString("LastHost"), url);
    }

    void badUrlIsLoggedSelectedAndStartsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<QString>("line");
        QTest::newRow("unparsable, Enter")
            << "ftp://bad host/" << true << "*** Invalid URL: ftp://bad host/";
        QTest::newRow("password hidden")
            << "ftp://ann:secret@bad host/" << true << "*** Invalid URL: ftp://ann:****@bad host/";
        QTest::newRow("unparsable, button")
            << "ftp://bad host/" << false << "*** Invalid URL: ftp://bad host/";
        QTest::newRow("not ftp") << "http://example.org" << false << "*** malformed URL";
    }
    void badUrlIsLoggedSelectedAndStartsNothing() {
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        QFETCH(QString, line);
        Open({{"ftp://good.example.org/", "", ""}});
        QSignalSpy started(page_.get(), &HostPage::sessionStarted);
        QSignalSpy ended(page_.get(), &HostPage::sessionEnded);
        TypeHost(typed);
        if (enter) {
            QTest::keyClick(HostField(), Qt::Key_Return);
        } else {
            QTest::mouseClick(ConnectButton(), Qt::LeftButton);
        }
        const std::vector<test::LogCapture::Line> lines = log_->Take();
        QCOMPARE(lines.size(), size_t{1});
        QCOMPARE(QString::fromStdString(lines[0].text), line);
        QCOMPARE(lines[0].kind, std::string("LogRaw"));
        QCOMPARE(HostField()->currentText(), typed);
        QCOMPARE(HostField()->lineEdit()->selectedText(), typed);
        QVERIFY(page_->session() == nullptr);
        QCOMPARE(ConnectButton()->text(), QString("&Connect"));
        QTest::qWait(100);
        QCOMPARE(started.count() + ended.count(), 0);
    }

    void connectsToARealServerAndLogsOff() {
        std::unique_ptr<test::FtpServer> server = test::StartFtpServer(test::FtpServerKind::PyFtpd);
        QVERIFY2(server->started(), server->problem().c_str());
        Open({});
        const std::string url = LocalUrl(server->port());
        // The entry is made under the URL's canonical text.
        const std::string entry = "ftp://127.0.0.1:" + std::to_string(server->port());
        QSignalSpy selected(page_.get(), &HostPage::hostSelected);
        QSignalSpy started(page_.get(), &HostPage::sessionStarted);
        QSignalSpy ended(page_.get(), &HostPage::sessionEnded);
        TypeHost(QString::fromStdString(url));
        QTest::keyClicks(User(), test::FtpServer::kUser);
        QTest::keyClicks(Password(), test::FtpServer::kPassword);
        QTest::mouseClick(ConnectButton(), Qt::LeftButton);
        // While it connects, the button cancels.
        QCOMPARE(ConnectButton()->text(), QString("Cancel"));
        QCOMPARE(ConnectButton()->toolTip(), QString("Cancel the connect in progress"));
        QVERIFY(!Logoff()->isEnabled());
        QVERIFY(!HostField()->isEnabled());
        QVERIFY(started.wait(kWaitMs));
        QCOMPARE(ConnectedTo(), QString("127.0.0.1 [:%1]").arg(server->port()));
        QCOMPARE(State(), QString("Logged in"));
        QVERIFY(Logoff()->isEnabled());
        QVERIFY(!ConnectButton()->isEnabled());
        QCOMPARE(ConnectButton()->text(), QString("&Connect"));
        QVERIFY(page_->session() != nullptr);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), QString::fromStdString(entry));
        // Typed beside a new URL, user and password were used; the password was not kept.
        const std::optional<HostEntry> stored = Saved(entry);
        QVERIFY(stored.has_value());
        QCOMPARE(stored->user, std::string(test::FtpServer::kUser));
        QCOMPARE(stored->password, std::string());

        QTest::mouseClick(Logoff(), Qt::LeftButton);
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(State(), QString("Logged off"));
        QCOMPARE(ConnectedTo(), QString());
        QVERIFY(ConnectButton()->isEnabled());
        QVERIFY(!Logoff()->isEnabled());
        QVERIFY(HostField()->isEnabled());
        QVERIFY(page_->session() == nullptr);
        const std::vector<std::string> lines = log_->TakeTexts();
        QVERIFY(Logged(lines, std::string("... user ") + test::FtpServer::kUser + " logged in"));
        QVERIFY(Logged(lines, "<QUIT"));
        QCOMPARE(page_->outcome(), 0u);
    }

    void closedPortShowsTheFailure() {
        Open({});
        const uint16_t port = ClosedPort();
        QSignalSpy ended(page_.get(), &HostPage::sessionEnded);
        TypeHost(QString::fromStdString(LocalUrl(port)));
        QTest::keyClick(HostField(), Qt::Key_Return);
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(State(), QString("Connect failed"));
        QCOMPARE(ConnectedTo(), QString());
        QVERIFY(ConnectButton()->isEnabled());
        QCOMPARE(page_->outcome(), uint32_t{kOutcomeConnectFailed});
        const std::vector<std::string> lines = log_->TakeTexts();
        QVERIFY(Logged(lines, "Failed to connect"));
        QVERIFY(Logged(lines, "WSAECONNREFUSED"));
    }

    void cancelWhileConnecting() {
        test::ScriptedPeer silent;
        silent.ReadToEnd();
        QVERIFY(silent.Start());
        Open({});
        QSignalSpy ended(page_.get(), &HostPage::sessionEnded);
        TypeHost(QString::fromStdString(LocalUrl(silent.port())));
        QTest::keyClick(HostField(), Qt::Key_Return);
        QCOMPARE(ConnectButton()->text(), QString("Cancel"));
        // Connected, waiting for a greeting that never comes.
        QTRY_COMPARE_WITH_TIMEOUT(silent.connectionCount(), size_t{1}, kWaitMs);
        QTest::mouseClick(ConnectButton(), Qt::LeftButton);
        QVERIFY(!ConnectButton()->isEnabled());
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(State(), QString("Connect cancelled"));
        QCOMPARE(ConnectButton()->text(), QString("&Connect"));
        QVERIFY(ConnectButton()->isEnabled());
        QVERIFY(Logged(log_->TakeTexts(), "!!! login aborted"));
        QVERIFY(silent.Wait());
    }

    // An interrupted transfer waits in the restart file: the resume button shows, and a
    // connect to another host asks first.
    void restartQuestionBeforeAConnect_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("buttonAfter");
        QTest::newRow("Yes keeps it for later") << int(QMessageBox::Yes) << true << false;
        QTest::newRow("No discards it") << int(QMessageBox::No) << true << false;
        QTest::newRow("Cancel does not connect") << int(QMessageBox::Cancel) << false << true;
    }
    void restartQuestionBeforeAConnect() {
        QFETCH(int, answer);
        QFETCH(bool, connects);
        QFETCH(bool, buttonAfter);
        const std::string interrupted = "ftp://files.example.org/";
        int oldSlot = 0;
        {
            RestartDatabase database(state_->dataFolder);
            oldSlot = database.ClaimRestartSlot(false);
            QVERIFY(oldSlot != 0);
            RestartRecord record;
            record.operation = "Gi";
            record.host = interrupted;
            record.remoteDirectory = "/pub";
            record.remoteName = "big.bin";
            record.localFolder = env_->path("in");
            WriteRestartRecord(database, record);
            database.SetRestartPending(1);
            database.DetachRestartSlot();
        }
        const std::string url = LocalUrl(ClosedPort());
        Open({{url, "", ""}});
        QPushButton* resume = Control<QPushButton>("restart");
        QVERIFY(resume->isVisible());
        RestartDatabase& restart = *stores_->restart();
        QCOMPARE(restart.currentSlot(), oldSlot);

        HostField()->setCurrentIndex(0);
        QSignalSpy ended(page_.get(), &HostPage::sessionEnded);
        QString shown;
        AnswerQuestion(static_cast<QMessageBox::StandardButton>(answer), &shown);
        QTest::mouseClick(ConnectButton(), Qt::LeftButton);
        QCOMPARE(shown,
                 QString("Restart Question|Preserve restart info for '") +
                     QString::fromStdString(interrupted) +
                     "'?\n\n(NO will discard restart info!)|" +
                     QString::number(QMessageBox::Warning) + "|" +
                     QString::number(
                         (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel).toInt()));
        QCOMPARE(ended.wait(connects ? kWaitMs : 300), connects);
        QCOMPARE(resume->isVisible(), buttonAfter);
        switch (answer) {
            case QMessageBox::Yes: {
                // A fresh slot for this session; the old description abandoned, kept.
                QVERIFY(restart.currentSlot() != oldSlot);
                QCOMPARE(restart.GetRestartPending(), uint64_t{0});
                bool kept = false;
                for (const RestartRecord& record : restart.ListRestartSlots(true)) {
                    kept = kept || (record.slot == oldSlot && record.host == interrupted &&
                                    record.pending == 1);
                }
                QVERIFY(kept);
                break;
            }
            case QMessageBox::No:
                QCOMPARE(restart.currentSlot(), oldSlot);
                QCOMPARE(restart.GetRestartPending(), uint64_t{0});
                break;
            default:
                QCOMPARE(restart.currentSlot(), oldSlot);
                QCOMPARE(restart.GetRestartPending(), uint64_t{1});
                QVERIFY(page_->session() == nullptr);
                QCOMPARE(State(), QString("Not connected"));
                break;
        }
    }
};

}  // namespace qvex

QTEST_MAIN(qvex::HostPageTest)
#include "host_page_test.moc"
