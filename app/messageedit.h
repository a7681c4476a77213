// The message box: at most 160 characters, a typed line break counting as two (CR LF),
// whether the text is typed, pasted or put in by the program.
#pragma once

#include "messaging/run/sendsettings.h"

#include <QPlainTextEdit>

namespace gui {

class MessageEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int kMaxLength = sendrun::kMessageLimit;

    explicit MessageEdit(QWidget *parent = nullptr);

    // The text as it is sent and counted: a line break typed or pasted is CR LF, and a loaded
    // message keeps its own line ends (a lone LF stays one character).
    QString message() const;
    int messageLength() const;
    // Replaces the text, keeping its line ends; keeps only the first 160 characters.
    void setMessage(const QString &text);

    // Length of a message text as counted here: CR LF (or a lone CR) two characters, a lone LF one.
    static int countedLength(const QString &text);

signals:
    // Emitted for every change of the text, typed or set.
    void messageChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    int selectedLength() const;
    // The document's text with '\n' for each CR LF break and U+2028 for each lone LF.
    QString boxText() const;
    void enforceLimit();
    QString m_last;
    bool m_enforcing = false;
};

} // namespace gui
