// A QIODevice that plays the modem's side of a recorded AT conversation: it checks every line the driver
// writes against the transcript and hands back the modem's answers, each recorded piece as its own read.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <memory>

struct ScriptStep
{
    enum Kind { Expect, ExpectRegex, ExpectPdu, Answer } kind;
    QByteArray data; // expected text (without CR / Ctrl-Z) or answer bytes
    int line = 0; // in the transcript file
};

struct Script
{
    QList<ScriptStep> steps;
    int next = 0;
    QStringList failures;
    QList<QByteArray> pdus; // every PDU the driver wrote

    bool finished() const { return next >= steps.size(); }
};

class ScriptedDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit ScriptedDevice(std::shared_ptr<Script> script) : m_script(std::move(script))
    {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        releaseAnswers();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_ready.isEmpty() ? 0 : m_ready.first().size(); }
    bool waitForReadyRead(int msecs) override
    {
        // A transcript with nothing more to say is a silent modem: the wait takes its full time.
        if (m_ready.isEmpty() && msecs > 0)
            QThread::msleep(ulong(msecs));
        return !m_ready.isEmpty();
    }
    bool waitForBytesWritten(int) override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_ready.isEmpty())
            return 0;
        QByteArray &chunk = m_ready.first();
        const qint64 n = qMin<qint64>(maxSize, chunk.size());
        memcpy(data, chunk.constData(), size_t(n));
        chunk.remove(0, int(n));
        if (chunk.isEmpty())
            m_ready.removeFirst();
        return n;
    }

    qint64 writeData(const char *data, qint64 size) override
    {
        for (qint64 i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\r' || c == '\x1a') {
                check(m_written, c);
                m_written.clear();
            } else if (c == '\x1b') {
                m_written.clear();
            } else {
                m_written.append(c);
            }
        }
        return size;
    }

private:
    void check(const QByteArray &written, char terminator)
    {
        Script &s = *m_script;
        if (s.finished()) {
            s.failures << QStringLiteral("driver wrote %1 after the end of the transcript")
                              .arg(QString::fromLatin1(written));
            return;
        }
        const ScriptStep &step = s.steps[s.next];
        bool ok = false;
        switch (step.kind) {
        case ScriptStep::Expect:
            ok = terminator == '\r' && written == step.data;
            break;
        case ScriptStep::ExpectRegex:
            ok = terminator == '\r'
                 && QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(step.data)))
                        .match(QString::fromLatin1(written))
                        .hasMatch();
            break;
        case ScriptStep::ExpectPdu:
            ok = terminator == '\x1a'
                 && QRegularExpression(QStringLiteral("^[0-9A-F]+$"))
                        .match(QString::fromLatin1(written))
                        .hasMatch();
            if (ok)
                s.pdus << written;
            break;
        case ScriptStep::Answer:
            break;
        }
        if (!ok) {
            s.failures << QStringLiteral("line %1: driver wrote \"%2\", transcript expects \"%3\"")
                              .arg(step.line)
                              .arg(QString::fromLatin1(written), QString::fromLatin1(step.data));
            s.next = int(s.steps.size()); // stop answering: the driver runs into its timeout
            return;
        }
        ++s.next;
        releaseAnswers();
    }

    void releaseAnswers()
    {
        Script &s = *m_script;
        while (!s.finished() && s.steps[s.next].kind == ScriptStep::Answer)
            m_ready << s.steps[s.next++].data;
    }

    std::shared_ptr<Script> m_script;
    QByteArray m_written;
    QList<QByteArray> m_ready;
};
