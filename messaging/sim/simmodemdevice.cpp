#include "messaging/sim/simmodemdevice.h"

#include <QThread>

namespace sms {

SimModemDevice::SimModemDevice(SimModemOptions options, QObject *parent)
    : QIODevice(parent), m_modem(std::make_shared<SimModem>(std::move(options)))
{}

SimModemDevice::SimModemDevice(std::shared_ptr<SimModem> modem, QObject *parent)
    : QIODevice(parent), m_modem(std::move(modem))
{}

void SimModemDevice::pull()
{
    // One piece at a time, so that answers split by the modem also reach the reader in pieces.
    if (m_ready.isEmpty())
        m_ready = m_modem->takeDueChunk();
}

qint64 SimModemDevice::bytesAvailable() const
{
    const_cast<SimModemDevice *>(this)->pull();
    return m_ready.size() + QIODevice::bytesAvailable();
}

bool SimModemDevice::waitForReadyRead(int msecs)
{
    if (bytesAvailable() > 0)
        return true;
    const qint64 next = m_modem->msUntilNextOutput();
    if (next < 0 || (msecs >= 0 && next > msecs)) {
        // Nothing will come within the time asked: like a silent line, the wait takes its full time.
        if (msecs > 0)
            QThread::msleep(ulong(msecs));
        return bytesAvailable() > 0;
    }
    if (next > 0)
        QThread::msleep(ulong(next));
    return bytesAvailable() > 0;
}

qint64 SimModemDevice::readData(char *data, qint64 maxSize)
{
    pull();
    const qint64 n = qMin<qint64>(maxSize, m_ready.size());
    memcpy(data, m_ready.constData(), size_t(n));
    m_ready.remove(0, int(n));
    return n;
}

qint64 SimModemDevice::writeData(const char *data, qint64 size)
{
    m_modem->feed(QByteArray(data, int(size)));
    return size;
}

} // namespace sms
