#pragma once
// The main window: its controls come from Unit1.ui; its handlers only wire
// those controls to the short-link core in GetLinks.
// The Delphi-style names (TForm1, Button3Click, Edit_URL_JM...) are the
// product's own names, kept on purpose.

#include "History.h"
#include "ServiceSettings.h"
#include "ServiceStarter.h"
#include "ShortLinkCommand.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class THistoryPage;
class THistoryWindow;
class TStatusPanel;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The product's code (in the update address) and its title (in the
    // window's title and on the first page's tab).
    static const QString ProductCode;
    static const QString ProductTitle;

    explicit TForm1(const GetLinks::ServiceSettings &Settings, QWidget *Parent = nullptr);
    // History kept in HistoryFile instead of the user's own.
    TForm1(const GetLinks::ServiceSettings &Settings, const QString &HistoryFile,
           QWidget *Parent = nullptr);
    ~TForm1() override;

    // Starts kurzo-share off the window's thread if nothing answers at the plan's
    // address; a problem is said in status panel 0.
    void StartLocalService(const ServiceStarter::Plan &Plan);

    bool IsRunning() const { return Running; }
    // The INI file the 设置 page edits; the user's own unless a test sets another.
    void SetSettingsFile(const QString &File) { SettingsFile = File; }
    const GetLinks::ServiceSettings &CurrentSettings() const { return Settings; }
    // The panel's whole sentence; StatusPanelShown: what fits in it.
    QString StatusPanelText(int Index) const;
    QString StatusPanelShown(int Index) const;

    // For the desktop side (tray, clipboard shortcut, settings watch).
    QString HistoryFile() const { return History.File(); }
    // A link made outside the window: into the history as the window's own are.
    void RecordLink(const QString &ShortLink, const QString &LongLink);
    // Values in force from the next run on (a hand edit of the file, the 设置 page).
    void ApplySettings(const GetLinks::ServiceSettings &Values) { Settings = Values; }
    std::optional<ServiceStarter::Plan> LocalServicePlan() const { return LocalService; }
    // Shows the window in front, from the tray or a second start.
    void Raise();
    // Asked when the window's close box is pressed: true keeps Kurzo running
    // with the window hidden. 退出 always ends.
    std::function<bool()> KeepOnClose;
    // Opens 设置 on the desktop's page as well; set by the desktop side.
    std::function<void(QWidget *)> ExtendSettings;

    // Controls, in the form's order.
    QStatusBar *StatusBar1;
    QPushButton *Button1;
    QLineEdit *Edit_SoftVer;
    QPushButton *Button2;
    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    QLabel *Label1;
    QGroupBox *GroupBox1;
    QLineEdit *Edit_Url;
    QLabel *Label2;
    QGroupBox *GroupBox3;
    QPushButton *Button3;
    QLineEdit *Edit_URL_JM;
    QLabel *Label3;
    QPushButton *Button4;
    QPushButton *Button5;
    QLabel *Label4;

signals:
    // The short-link command has ended, whatever its outcome.
    void ShortLinkCommandEnded();
    // The check (and start, if needed) of the local service has ended.
    void LocalServiceChecked(ServiceStarter::Outcome Outcome);
    // A short link was made by the window.
    void LinkMade(const QString &ShortLink, const QString &LongLink);
    // The 设置 page saved the file.
    void SettingsSaved();
    // The window closed for good: the program ends.
    void Closed();

public slots:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button5Click();
    void Button4Click();
    void Label4Click();
    void OpenSettings();
    // The history in a resizable window of its own.
    void OpenHistoryWindow();

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void FitLabel1();
    void ShowAttempt(int Attempt);
    void ShowProgress(const GetLinks::RunProgress &Progress);
    void CancelRun();
    // Why: what to say instead of the result's own failure.
    void EndRun(const GetLinks::ShortLinkResult &Result, const QString &Why = {});
    void EndRunUnsent(const QString &Why);
    static std::optional<QString> CheckLocalService(const std::optional<ServiceStarter::Plan> &Service,
                                                    std::stop_token Stop, QString &Said);
    void StopRun();
    void ShowStatus(const QString &Text);
    void FitPages();
    void ShowHistory();
    void ReportHistoryProblem();

    std::unique_ptr<Ui::TForm1> ui;
    GetLinks::ServiceSettings Settings;
    THistory History;
    QString SettingsFile;
    QWidget *TabSheet3;
    THistoryPage *HistoryPage = nullptr;  // built when first shown
    THistoryWindow *HistoryWindow = nullptr;  // built when first asked for
    QLabel *StatusPanels[2];
    TStatusPanel *SentencePanel;  // StatusPanels[0]
    bool Running = false;
    bool Centred = false;
    bool FailureShown = false;
    bool Quitting = false;
    QString RunLongLink;
    QString StatusBeforeRun;
    std::optional<ServiceStarter::Plan> LocalService;  // set when the window looks after the built-in one
    std::jthread Run;
    std::jthread ServiceCheck;
};

