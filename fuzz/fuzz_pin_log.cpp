// Fuzzes what a PIN entry leaves in the modem log: whatever the modem sends back, and in whatever pieces,
// the PIN must not reach the file, neither whole nor with only line ends, other text or the pieces'
// edges between its digits.
//
// Input: the PIN on the first line (4 to 8 digits; anything else stands for 4711), then the modem's
// bytes. 0xFE ends the answer to one write of the driver (the first answer is waiting at the open),
// 0xFF ends one read within an answer.
//
// Longer by hand, from build-fuzz:  bin/fuzz_pin_log -max_total_time=600 -jobs=2 fuzz/corpus-pin_log ../fuzz/corpus/pin_log
#include "messaging/modem/modemdriver.h"

#include <QFile>
#include <QIODevice>
#include <QList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Answers each write of the driver with the next recorded answer, one read at a time. A wait longer
// than the driver's settling pause means the driver waits for an answer: when none is left, the line
// goes dead, so that every input ends without a real timeout.
class FuzzModem : public QIODevice
{
public:
    static constexpr int kAnswerWaitMs = 500;

    explicit FuzzModem(QList<QList<QByteArray>> answers) : m_answers(std::move(answers))
    {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        release();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        arm();
        return m_current.size();
    }
    bool waitForReadyRead(int msecs) override
    {
        arm();
        if (m_current.isEmpty() && msecs > kAnswerWaitMs)
            close();
        return !m_current.isEmpty();
    }
    bool waitForBytesWritten(int) override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_current.size());
        std::memcpy(data, m_current.constData(), size_t(n));
        m_current.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64 size) override
    {
        release();
        return size;
    }

private:
    void arm() const
    {
        if (m_current.isEmpty() && !m_ready.isEmpty())
            m_current = m_ready.takeFirst();
    }
    void release()
    {
        if (!m_answers.isEmpty())
            m_ready += m_answers.takeFirst();
    }

    QList<QList<QByteArray>> m_answers;
    mutable QList<QByteArray> m_ready;
    mutable QByteArray m_current;
};

bool validPin(const QByteArray &pin)
{
    if (pin.size() < 4 || pin.size() > 8)
        return false;
    for (const char c : pin)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits and masks of every logged line's text, in order: the PIN must not be spelt there by digits
// that follow one another, whatever stood between them.
QByteArray digitsAndMasks(const QByteArray &log)
{
    QByteArray out;
    for (const QByteArray &line : log.split('\n')) {
        // "yyyy-MM-dd hh:mm:ss.zzz --> " before the text
        for (const char c : line.mid(28))
            if ((c >= '0' && c <= '9') || c == '*')
                out += c;
    }
    return out;
}

[[noreturn]] void leaked(const char *how, const QByteArray &pin, const QByteArray &log)
{
    std::fprintf(stderr, "PIN %s %s in the log:\n%s\n", pin.constData(), how, log.constData());
    std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int once = [] {
        qInstallMessageHandler(quiet); // writes to the dead line
        return 0;
    }();
    (void)once;
    static QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("GsmLog.txt"));
    QFile::remove(logPath);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype firstLine = input.indexOf('\n');
    QByteArray pin = firstLine >= 0 ? input.left(firstLine) : QByteArray();
    if (!validPin(pin))
        pin = "4711";
    QList<QList<QByteArray>> answers;
    for (const QByteArray &answer : input.mid(firstLine + 1).split('\xfe')) {
        QList<QByteArray> reads;
        for (const QByteArray &read : answer.split('\xff'))
            if (!read.isEmpty())
                reads << read;
        answers << reads;
    }

    sms::ModemDriver driver([&answers](const QString &, int, int *code) -> std::unique_ptr<QIODevice> {
        *code = 0;
        return std::make_unique<FuzzModem>(answers);
    });
    sms::Timeouts t;
    t.commandMs = t.promptMs = t.sendMs = 1000;
    t.pinPollMs = 0;
    driver.setTimeouts(t);
    driver.submitPin({QStringLiteral("fuzz"), 0, logPath}, QString::fromLatin1(pin));
    driver.close();

    QFile file(logPath);
    const QByteArray log = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (log.contains(pin))
        leaked("whole", pin, log);
    if (digitsAndMasks(log).contains(pin))
        leaked("spelt across lines", pin, log);
    return 0;
}
