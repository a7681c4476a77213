#include "app/modemsview.h"

#include "app/plaintext.h"

#include "messaging/modem/smserrors.h"

namespace gui {

QString signalText(const sms::SignalQuality &signal)
{
    if (!signal.known())
        return QString();
    return QStringLiteral("%1 dBm, %2 of 5 bars")
        .arg(sms::signalDbm(signal.rssi))
        .arg(sms::signalBars(signal.rssi));
}

ModemsModel::ModemsModel(QObject *parent) : QAbstractTableModel(parent)
{}

void ModemsModel::setModems(const QList<pool::PoolModem> &modems)
{
    beginResetModel();
    m_rows.clear();
    for (const pool::PoolModem &m : modems) {
        ModemRow row;
        row.name = m.name;
        row.port = m.port;
        row.dailyCap = m.dailyCap;
        row.ussdCode = m.ussdBalance;
        m_rows.push_back(row);
    }
    endResetModel();
}

int ModemsModel::rowOf(const QString &device) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].name == device)
            return int(i);
    }
    return -1;
}

int ModemsModel::rowFor(const QString &device)
{
    const int found = rowOf(device);
    if (found >= 0)
        return found;
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    ModemRow added;
    added.name = device;
    m_rows.push_back(added);
    endInsertRows();
    return row;
}

void ModemsModel::changed(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::DisplayRole, Qt::ToolTipRole});
}

void ModemsModel::setHealth(const QString &device, const sms::ModemHealth &health)
{
    const int row = rowFor(device);
    ModemRow &r = m_rows[size_t(row)];
    r.read = true;
    r.health = health;
    if (!health.port.isEmpty())
        r.port = health.port;
    if (health.dailyCap > 0)
        r.dailyCap = health.dailyCap;
    r.updated = health.readAt.isValid() ? health.readAt : QDateTime::currentDateTime();
    changed(row);
}

void ModemsModel::setState(const QString &device, sendrun::DeviceState state, const QString &text)
{
    const int row = rowFor(device);
    ModemRow &r = m_rows[size_t(row)];
    r.stateKnown = true;
    r.state = state;
    r.stateText = text;
    changed(row);
}

void ModemsModel::setBalance(const QString &device, const QString &text)
{
    const int row = rowFor(device);
    m_rows[size_t(row)].balance = text;
    changed(row);
}

QString ModemsModel::cellText(int row, Column column) const
{
    const ModemRow &r = m_rows.at(size_t(row));
    const sms::ModemHealth &h = r.health;
    switch (column) {
    case NameColumn:
        return visibleText(r.name);
    case SignalColumn:
        return r.read ? signalText(h.signal) : QString();
    case NetworkColumn:
        if (!r.read || !sms::isSuccess(h.code))
            return QString();
        return sms::registrationText(h.registration.stat)
               + (h.network.name.isEmpty() ? QString() : QStringLiteral(", ") + visibleText(h.network.name));
    case SimColumn:
        return r.read ? h.imsi : QString();
    case SentColumn:
        return r.read && h.sentToday >= 0 ? QString::number(h.sentToday) : QString();
    case CapLeftColumn:
        if (r.dailyCap <= 0)
            return QStringLiteral("no cap");
        return r.read && h.capLeft() >= 0 ? QStringLiteral("%1 of %2").arg(h.capLeft()).arg(r.dailyCap)
                                          : QString();
    case StateColumn:
        if (r.stateKnown)
            return sendrun::deviceStateName(r.state)
                   + (r.stateText.isEmpty() ? QString() : QLatin1Char(' ') + r.stateText);
        return r.read ? sms::healthState(h) : QString();
    case BalanceColumn:
        return visibleText(r.balance).replace(QLatin1Char('\n'), QLatin1Char(' '));
    case UpdatedColumn:
        return r.updated.isValid() ? r.updated.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
    case ColumnCount:
        break;
    }
    return QString();
}

int ModemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ModemsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ModemsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const ModemRow &r = m_rows[size_t(index.row())];
    const Column column = Column(index.column());
    if (role == Qt::DisplayRole)
        return cellText(index.row(), column);
    if (role == Qt::ToolTipRole) {
        if (column == NameColumn && !r.port.isEmpty())
            return plainToolTip(r.port);
        if (column == StateColumn && !r.health.problem.isEmpty())
            return plainToolTip(r.health.problem);
        if (column == BalanceColumn && !r.balance.isEmpty())
            return plainToolTip(r.balance);
    }
    if (role == Qt::TextAlignmentRole && (column == SentColumn || column == CapLeftColumn))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

QVariant ModemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const names[ColumnCount] = {
        "Modem", "Signal", "Network", "SIM (IMSI)", "Sent today", "Cap left", "State", "Balance", "Updated"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace gui
