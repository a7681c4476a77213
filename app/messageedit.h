// The message box: at most 160 characters, a line break counting as two (CR LF),
// whether the text is typed, pasted or put in by the program.
#pragma once

#include <QPlainTextEdit>

namespace gui {

class MessageEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 160;

    explicit MessageEdit(QWidget *parent = nullptr);

    // The text with CR LF line breaks, as it is sent and counted.
    QString message() const;
    int messageLength() const;
    // Replaces the text; keeps only the first 160 characters.
    void setMessage(const QString &text);
    // Appends one line followed by a line break, as the message loaders do.

    // Length as counted here: CR LF (or a lone break) is two characters.
    static int countedLength(const QString &text);
    // The longest head of `text` (line breaks as '\n') that fits in `room`.
    static QString fitting(const QString &text, int room);

signals:
    // Emitted for every change of the text, typed or set.
    void messageChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    int selectedLength() const;
    void enforceLimit();
    QString m_last;
    bool m_enforcing = false;
};

} // namespace gui
