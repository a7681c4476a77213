// What the Modems tab shows: each modem of the pool with its signal, network, SIM, messages sent today
// and the cap left, its state in the run and its balance, as the run's readings and the balance query
// give them. The model is Qt Core only: the tests drive it without a window.
#pragma once

#include "messaging/modem/modemhealth.h"
#include "messaging/pool/poolconfig.h"
#include "messaging/run/sendhost.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

namespace gui {

struct ModemRow
{
    QString name; // the pool's name of the modem, or the device named alone
    QString port;
    int dailyCap = 0;
    QString ussdCode; // the pool entry's ussd-balance; empty: none
    bool read = false; // a health reading came
    sms::ModemHealth health;
    bool stateKnown = false; // the run told its state
    sendrun::DeviceState state = sendrun::DeviceState::Sending;
    QString stateText;
    QString balance; // the last answer, or why none came
    QDateTime updated; // of the last reading
};

class ModemsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        NameColumn,
        SignalColumn,
        NetworkColumn,
        SimColumn,
        SentColumn,
        CapLeftColumn,
        StateColumn,
        BalanceColumn,
        UpdatedColumn,
        ColumnCount
    };

    explicit ModemsModel(QObject *parent = nullptr);

    // The pool's modems, what was read of them forgotten.
    void setModems(const QList<pool::PoolModem> &modems);
    // Each of these finds the row of `device`, and appends one for a device it does not know.
    void setHealth(const QString &device, const sms::ModemHealth &health);
    void setState(const QString &device, sendrun::DeviceState state, const QString &text);
    void setBalance(const QString &device, const QString &text);

    int rowOf(const QString &device) const;
    const ModemRow &rowAt(int row) const { return m_rows.at(size_t(row)); }
    // The text of a cell, as the table shows it.
    QString cellText(int row, Column column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int rowFor(const QString &device); // appends one when there is none
    void changed(int row);

    std::vector<ModemRow> m_rows;
};

// "-73 dBm, 4 of 5 bars"; empty when unknown.
QString signalText(const sms::SignalQuality &signal);

} // namespace gui
