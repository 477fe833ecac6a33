#pragma once
// The 设置 page: the [Service] settings of the INI file, each checked as the
// loader checks it, saved back to the same file, so nobody edits it by hand.
// An empty box leaves the key out, which means the built-in value.

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

namespace Ui {
class TSettingsPage;
}

class QLineEdit;

class TSettingsPage : public QDialog {
    Q_OBJECT

public:
    TSettingsPage(const QString &File, QWidget *Parent = nullptr);
    ~TSettingsPage() override;

    // The first value that the loader would refuse, said in Chinese; none when all pass.
    std::optional<QString> Problem() const;
    // Writes the file; false, with the reason shown on the page, when it could not.
    bool Save();

private:
    void Check();
    QLineEdit *Box(const char *Key) const;

    std::unique_ptr<Ui::TSettingsPage> ui;
    QString File;
};
