#pragma once
// Draws the QR code of a text (libqrencode), black modules on white with
// the standard four-module quiet zone, as large as the widget allows.

#include <QString>
#include <QWidget>

#include <vector>

class TQrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit TQrCodeView(QWidget *Parent = nullptr);

    // Empty text clears the view. False when the text cannot be encoded.
    bool SetText(const QString &Text);
    const QString &Text() const { return text; }
    int Modules() const { return modules; }

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    QString text;
    int modules = 0;                  // per side, 0 when empty
    std::vector<unsigned char> dark;  // width * width, row by row
};
