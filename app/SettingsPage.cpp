/*
 * Builds a dialog from the Fields table, with one line edit per key, filled from the file's
 * [Service] section, checked on every edit and written back on Save. Check and Save both go
 * through Problem, so the Save button is enabled only when Save's own check would pass. Save
 * checks again, creates the folder, then writes every key in one call. Box finds each edit by the
 * object name "Settings" plus the key, so the form needs such a line edit for every entry.
 */
#include "SettingsPage.h"

#include "DesktopSettings.h"
#include "ServiceSettings.h"
#include "ui_SettingsPage.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <string_view>

namespace {

// One settings key: its INI name, the test Problem applies to its trimmed UTF-8 text, and the form
// shown as the tooltip and in the problem sentence.
struct Field {
    const char *key;
    bool (*valid)(std::string_view);
    const char *form;  // what a valid value looks like, in Chinese
};

// The order matters: Problem reports only the first failing key in this order.
constexpr Field Fields[] = {
    {"ShareServiceScheme", &GetLinks::IsServiceScheme, "http 或 https"},
    {"ShareServiceHost", &GetLinks::IsHostAndPort, "主机名或地址，可带 :端口"},
    {"ShareAppKey", &GetLinks::IsAppKey, "32 个小写十六进制字符"},
    {"ShareAntiForgeryValue", &GetLinks::IsAntiForgeryValue, "4 位数字"},
    {"ShortLinkHost", &GetLinks::IsHostAndPort, "主机名或地址，可带 :端口"},
    {"RunTimeoutSeconds", &GetLinks::IsRunTimeout, "1 到 86400 的整数秒"},
    {"ApiUrl", &GetLinks::IsApiUrl, "以 http:// 或 https:// 开头、以 / 结尾的地址，不带 ? 或 #"},
    {"ApiTokenFile", &GetLinks::IsTokenFilePath, "绝对路径，或以 ~/ 开头的路径（令牌本身不写进设置文件）"},
};

} // namespace

TSettingsPage::TSettingsPage(const QString &File_, QWidget *Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TSettingsPage>()), File(File_)
{
    ui->setupUi(this);
    ui->SettingsFileLabel->setText(QStringLiteral("保存到 %1 的 [Service] 一节；留空即用内置值。").arg(File));
    // What the loader reads, read the same way (libinih), so that the page
    // shows the values in force.
    const QMap<QString, QString> values = ReadIniSection(File, QStringLiteral("Service"));
    for (const Field &field : Fields) {
        // The form must hold a line edit named Settings plus the key, for example
        // SettingsShortLinkHost.
        QLineEdit *box = Box(field.key);
        // A key missing from the section gives an empty string, so its box starts empty, meaning
        // the built-in value.
        box->setText(values.value(QString::fromLatin1(field.key)));
        box->setToolTip(QString::fromUtf8(field.form));
        // Every keystroke runs Check again, so the problem line and the Save button follow the
        // text as it is typed.
        connect(box, &QLineEdit::textChanged, this, &TSettingsPage::Check);
    }
    // The dialog closes only when Save succeeds; otherwise it stays open with the reason in
    // SettingsProblem.
    connect(ui->SettingsButtons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
    });
    connect(ui->SettingsButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Run once before any edit, so a bad value already in the file is reported and Save is
    // disabled from the start.
    Check();
}

TSettingsPage::~TSettingsPage() = default;

QLineEdit *TSettingsPage::Box(const char *Key) const
{
    return findChild<QLineEdit *>(QStringLiteral("Settings") + QString::fromLatin1(Key));
}

std::optional<QString> TSettingsPage::Problem() const
{
    for (const Field &field : Fields) {
        const QByteArray value = Box(field.key)->text().trimmed().toUtf8();
        // A box that is empty after trimming is never a problem, because it leaves the key to the
        // built-in value.
        if (!value.isEmpty() && !field.valid(std::string_view(value.constData(), size_t(value.size()))))
            return QStringLiteral("%1 的值格式不对：应为%2。").arg(QString::fromLatin1(field.key),
                                                               QString::fromUtf8(field.form));
    }
    return std::nullopt;
}

void TSettingsPage::Check()
{
    const std::optional<QString> problem = Problem();
    ui->SettingsProblem->setText(problem.value_or(QString()));
    ui->SettingsButtons->button(QDialogButtonBox::Save)->setEnabled(!problem);
}

bool TSettingsPage::Save()
{
    // Checked again because Save is public and can be called without the button.
    if (Problem())
        return false;
    // mkpath also returns true when the folder already exists, so only a real failure to create it
    // stops here.
    if (!QDir().mkpath(QFileInfo(File).absolutePath())) {
        ui->SettingsProblem->setText(QStringLiteral("无法创建文件夹 %1。").arg(QFileInfo(File).absolutePath()));
        return false;
    }
    // Line by line: the file's comments and order stay as they were.
    QMap<QString, QString> values;
    // Every key is passed, empty ones included as empty strings, trimmed exactly as Problem
    // checked them.
    for (const Field &field : Fields)
        values.insert(QString::fromLatin1(field.key), Box(field.key)->text().trimmed());
    if (!WriteIniSection(File, QStringLiteral("Service"), values)) {
        ui->SettingsProblem->setText(QStringLiteral("无法写入设置文件 %1（没有权限或磁盘已满）。").arg(File));
        return false;
    }
    return true;
}
