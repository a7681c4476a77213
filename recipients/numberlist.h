// The sending list and the sent list: an ordered list of texts with a Qt list model on top.
//
// Entries are kept as UTF-8 in 16-byte cells (up to 15 bytes inline, longer ones on the heap),
// so a million 11-digit numbers cost about 16 MB instead of the ~70 MB of a QStringList.
//
// An entry has one form everywhere (model, ledger, journal, files): without U+FEFF. A byte-order
// mark inside a line comes from files glued together (`cat a.txt b.txt`) and is never part of a
// number; QString::fromUtf8 drops a leading one, so keeping it would make the same entry compare
// unequal to itself between its text and its bytes.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

// One entry in UTF-8. Trivially relocatable in practice: moves copy 16 bytes.
class SmallText
{
public:
    static constexpr int InlineCapacity = 15;

    SmallText() noexcept { std::memset(m_b, 0, sizeof m_b); }
    SmallText(const char *utf8, int size) { assign(utf8, size); }
    explicit SmallText(const QString &text)
    {
        const QByteArray u = text.toUtf8();
        assign(u.constData(), int(u.size()));
    }
    SmallText(const SmallText &o) { assign(o.data(), o.size()); }
    SmallText(SmallText &&o) noexcept
    {
        std::memcpy(m_b, o.m_b, sizeof m_b);
        std::memset(o.m_b, 0, sizeof o.m_b);
    }
    SmallText &operator=(const SmallText &o)
    {
        if (this != &o) {
            SmallText copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    SmallText &operator=(SmallText &&o) noexcept
    {
        if (this != &o) {
            release();
            std::memcpy(m_b, o.m_b, sizeof m_b);
            std::memset(o.m_b, 0, sizeof o.m_b);
        }
        return *this;
    }
    ~SmallText() { release(); }

    int size() const noexcept
    {
        if (isHeap()) {
            uint32_t n;
            std::memcpy(&n, m_b + 8, 4);
            return int(n);
        }
        return m_b[15];
    }
    const char *data() const noexcept
    {
        if (isHeap()) {
            char *p;
            std::memcpy(&p, m_b, sizeof p);
            return p;
        }
        return reinterpret_cast<const char *>(m_b);
    }
    QString toString() const { return QString::fromUtf8(data(), size()); }
    bool equals(const char *utf8, int n) const noexcept
    {
        return size() == n && (n == 0 || std::memcmp(data(), utf8, size_t(n)) == 0);
    }

private:
    static constexpr unsigned char HeapTag = 0xFF;
    bool isHeap() const noexcept { return m_b[15] == HeapTag; }
    // Copies utf8 without its U+FEFF sequences (EF BB BF).
    static int canonicalSize(const char *utf8, int n) noexcept
    {
        int out = n;
        for (const char *p = utf8, *end = utf8 + n;
             (p = static_cast<const char *>(std::memchr(p, '\xEF', size_t(end - p)))) != nullptr;) {
            if (end - p >= 3 && p[1] == '\xBB' && p[2] == '\xBF') {
                out -= 3;
                p += 3;
            } else {
                ++p;
            }
        }
        return out;
    }
    static void copyCanonical(char *dst, const char *utf8, int n) noexcept
    {
        const char *end = utf8 + n;
        while (utf8 < end) {
            if (end - utf8 >= 3 && utf8[0] == '\xEF' && utf8[1] == '\xBB' && utf8[2] == '\xBF') {
                utf8 += 3;
                continue;
            }
            *dst++ = *utf8++;
        }
    }
    void assign(const char *utf8, int size)
    {
        const int n = (size > 0 && std::memchr(utf8, '\xEF', size_t(size))) ? canonicalSize(utf8, size)
                                                                            : size;
        const bool strip = n != size;
        std::memset(m_b, 0, sizeof m_b);
        if (n <= InlineCapacity) {
            if (strip)
                copyCanonical(reinterpret_cast<char *>(m_b), utf8, size);
            else if (n > 0)
                std::memcpy(m_b, utf8, size_t(n));
            m_b[15] = static_cast<unsigned char>(n);
        } else {
            char *p = new char[size_t(n)];
            if (strip)
                copyCanonical(p, utf8, size);
            else
                std::memcpy(p, utf8, size_t(n));
            std::memcpy(m_b, &p, sizeof p);
            const uint32_t len = uint32_t(n);
            std::memcpy(m_b + 8, &len, 4);
            m_b[15] = HeapTag;
        }
    }
    void release() noexcept
    {
        if (isHeap()) {
            char *p;
            std::memcpy(&p, m_b, sizeof p);
            delete[] p;
            std::memset(m_b, 0, sizeof m_b);
        }
    }
    unsigned char m_b[16];
};
static_assert(sizeof(SmallText) == 16, "an entry cell is 16 bytes");

// A run of entries built outside the model and handed over in one insertion.
using EntryBlock = std::vector<SmallText>;

class NumberListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit NumberListModel(QObject *parent = nullptr);
    ~NumberListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    int count() const { return int(m_entries.size()); }
    QString at(int i) const { return m_entries[size_t(i)].toString(); }
    const SmallText &cell(int i) const { return m_entries[size_t(i)]; }

    void append(const QString &entry);
    void append(const QStringList &entries); // one insertion
    void append(EntryBlock &&block); // one insertion; the block is consumed
    bool removeAt(int i); // false when i is out of range
    bool removeFirst();
    void clear();
    QStringList toStringList() const;

    // Every entry followed by CR LF, as UTF-8 (plain ASCII for numbers).
    QByteArray serialize() const;

    // Told of every change made through append, removeAt and clear, before the change: the
    // list journal, which must hold an edit before the list shows it.
    class ListObserver
    {
    public:
        virtual void appended(const EntryBlock &block) = 0;
        virtual void removedAt(int index) = 0;
        virtual void cleared() = 0;

    protected:
        ~ListObserver() = default;
    };
    void setObserver(ListObserver *observer) { m_observer = observer; }
    ListObserver *observer() const { return m_observer; }

    // The same changes without telling the observer: for a journal's replay, which rebuilds
    // the list from its own records, and for the ledger's removal of a confirmed number,
    // which its outcome record already covers. Anything else goes through the calls above.
    void appendUnrecorded(EntryBlock &&block);
    bool removeAtUnrecorded(int i);
    void clearUnrecorded();

private:
    std::deque<SmallText> m_entries;
    ListObserver *m_observer = nullptr;
};
