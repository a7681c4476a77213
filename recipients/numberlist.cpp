#include "recipients/numberlist.h"

NumberListModel::NumberListModel(QObject *parent) : QAbstractListModel(parent)
{}

NumberListModel::~NumberListModel() = default;

int NumberListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NumberListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0
        || index.row() >= count())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return at(index.row());
    return QVariant();
}

void NumberListModel::append(const QString &entry)
{
    EntryBlock block;
    block.emplace_back(entry);
    append(std::move(block));
}

void NumberListModel::append(const QStringList &entries)
{
    EntryBlock block;
    block.reserve(size_t(entries.size()));
    for (const QString &e : entries)
        block.emplace_back(e);
    append(std::move(block));
}

void NumberListModel::append(EntryBlock &&block)
{
    if (block.empty())
        return;
    if (m_observer)
        m_observer->appended(block);
    appendUnrecorded(std::move(block));
}

void NumberListModel::appendUnrecorded(EntryBlock &&block)
{
    if (block.empty())
        return;
    const int first = count();
    beginInsertRows(QModelIndex(), first, first + int(block.size()) - 1);
    m_entries.insert(m_entries.end(), std::make_move_iterator(block.begin()),
                     std::make_move_iterator(block.end()));
    endInsertRows();
    block.clear();
}

bool NumberListModel::removeAt(int i)
{
    if (i < 0 || i >= count())
        return false;
    if (m_observer)
        m_observer->removedAt(i);
    return removeAtUnrecorded(i);
}

bool NumberListModel::removeFirst()
{
    return removeAt(0);
}

bool NumberListModel::removeAtUnrecorded(int i)
{
    if (i < 0 || i >= count())
        return false;
    beginRemoveRows(QModelIndex(), i, i);
    m_entries.erase(m_entries.begin() + i);
    endRemoveRows();
    return true;
}

void NumberListModel::clear()
{
    if (m_entries.empty())
        return;
    if (m_observer)
        m_observer->cleared();
    clearUnrecorded();
}

void NumberListModel::clearUnrecorded()
{
    if (m_entries.empty())
        return;
    beginResetModel();
    std::deque<SmallText>().swap(m_entries);
    endResetModel();
}

QStringList NumberListModel::toStringList() const
{
    QStringList out;
    out.reserve(count());
    for (const SmallText &e : m_entries)
        out.append(e.toString());
    return out;
}

QByteArray NumberListModel::serialize() const
{
    qsizetype total = 0;
    for (const SmallText &e : m_entries)
        total += e.size() + 2;
    QByteArray out;
    out.resize(total);
    char *p = out.data();
    for (const SmallText &e : m_entries) {
        const int n = e.size();
        if (n > 0)
            std::memcpy(p, e.data(), size_t(n));
        p += n;
        *p++ = '\r';
        *p++ = '\n';
    }
    return out;
}
