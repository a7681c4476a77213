// The send run as the terminal shows it: one line per number handed to the device on
// standard output, a progress bar on standard error when that is a terminal.
#pragma once

#include "messaging/run/sendhost.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdio>

namespace cli {

class TerminalHost : public sendrun::SendHost
{
public:
    // `stop` is read at every stop check of the run; it may be null.
    TerminalHost(std::FILE *out, std::FILE *err, bool showProgress, const std::atomic<bool> *stop);

    bool stopConfirmed() override;
    void showSending(const QString &entry) override;
    void showResult(const QString &line) override;
    void setProgressRange(int total) override;
    void recordFailed(const QString &message) override;

    // "<number>\tSKIPPED", or another mark after the tab
    void reportSkipped(const QString &number, const QString &mark = QStringLiteral("SKIPPED"));
    // Clears the progress bar so that the summary starts on a clean line.
    void finish();
    // Words drawn after the bar ("out: modem-2"); empty: none.
    void setProgressNote(const QString &note);

    int handed() const { return m_handed; }
    const QString &recordError() const { return m_recordError; }

private:
    void drawProgress(bool force);
    void writeOut(const QString &line);

    std::FILE *m_out;
    std::FILE *m_err;
    bool m_showProgress;
    const std::atomic<bool> *m_stop;
    QString m_pending; // the number handed to the device whose result is awaited
    bool m_havePending = false;
    int m_total = 0;
    int m_handed = 0;
    QString m_recordError;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1;
    int m_drawnWidth = 0;
    QString m_note;
};

QString formatProgress(int done, int total, double secondsElapsed, int width = 30);

} // namespace cli
