#include "app/cli/terminalhost.h"

#include <algorithm>
#include <cmath>

namespace cli {

TerminalHost::TerminalHost(std::FILE *out, std::FILE *err, bool showProgress, const std::atomic<bool> *stop)
    : m_out(out), m_err(err), m_showProgress(showProgress), m_stop(stop)
{
    m_clock.start();
}

bool TerminalHost::stopConfirmed()
{
    return m_stop && m_stop->load();
}

void TerminalHost::showSending(const QString &entry)
{
    m_pending = entry;
    m_havePending = true;
}

void TerminalHost::showResult(const QString &line)
{
    // The run writes the result line once more after its last number; only the
    // per-number results belong on standard output.
    if (!m_havePending)
        return;
    m_havePending = false;
    ++m_handed;
    // On a shared terminal the result line must not land behind the progress bar.
    const bool redraw = m_drawnWidth > 0;
    finish();
    writeOut(m_pending + QLatin1Char('\t') + line + QLatin1Char('\n'));
    drawProgress(redraw || m_handed == m_total);
}

void TerminalHost::setProgressRange(int total)
{
    m_total = total;
    m_clock.restart();
    drawProgress(true);
}

void TerminalHost::recordFailed(const QString &message)
{
    // When the attempt itself could not be marked, the number never reached the device.
    m_havePending = false;
    m_recordError = message;
}

void TerminalHost::reportSkipped(const QString &number, const QString &mark)
{
    finish();
    writeOut(number + QLatin1Char('\t') + mark + QLatin1Char('\n'));
}

void TerminalHost::finish()
{
    if (m_showProgress && m_drawnWidth > 0) {
        std::fprintf(m_err, "\r%*s\r", m_drawnWidth, "");
        std::fflush(m_err);
        m_drawnWidth = 0;
    }
}

void TerminalHost::setProgressNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    // A shorter line leaves the end of the longer one: it is cleared first.
    finish();
    drawProgress(true);
}

void TerminalHost::writeOut(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_out);
    // A script reading the results, or an operator after a crash, must see every
    // line that was decided.
    std::fflush(m_out);
}

void TerminalHost::drawProgress(bool force)
{
    if (!m_showProgress || m_total <= 0)
        return;
    const qint64 now = m_clock.elapsed();
    if (!force && m_lastDraw >= 0 && now - m_lastDraw < 100)
        return;
    m_lastDraw = now;
    QString line = formatProgress(m_handed, m_total, static_cast<double>(now) / 1000.0);
    if (!m_note.isEmpty())
        line += QStringLiteral("  ") + m_note;
    const QByteArray text = line.toLocal8Bit();
    const int width = static_cast<int>(text.size());
    std::fprintf(m_err, "\r%s%*s", text.constData(), std::max(0, m_drawnWidth - width), "");
    std::fflush(m_err);
    m_drawnWidth = std::max(m_drawnWidth, width);
}

QString formatProgress(int done, int total, double secondsElapsed, int width)
{
    const double fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 0.0;
    const int filled = static_cast<int>(std::lround(fraction * width));
    QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
    QString text = QStringLiteral("[%1] %2/%3").arg(bar).arg(done).arg(total);
    if (done > 0 && secondsElapsed > 0.0) {
        const double rate = done / secondsElapsed;
        const auto left = static_cast<qint64>(std::ceil((total - done) / rate));
        text += QStringLiteral("  %1/s  %2:%3 left")
                    .arg(rate, 0, 'f', 1)
                    .arg(left / 60)
                    .arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

} // namespace cli
