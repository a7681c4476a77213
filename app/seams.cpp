#include "app/seams.h"
#include "app/twips.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>

#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPair>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace gui {

const char *const kAppTitle = "BrenvikSMS";

void MessageBoxes::inform(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MessageBoxes::notify(QWidget *parent, const QString &text, const QString &title)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    // Never rich text: what a box says may quote a file or a reply.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

bool MessageBoxes::askYesNo(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// Qt wants "Text Files (*.txt)"; the window speaks of "Text Files (*.txt)|*.txt".
static QString qtFilter(const QString &filter)
{
    const int bar = filter.indexOf(QLatin1Char('|'));
    return bar < 0 ? filter : filter.left(bar);
}

namespace {

// The toolkit's own dialog starts small, its names cut short ("pla…ent"): whole names in a column of
// details, in room enough to read them.
void roomForNames(QFileDialog &dialog)
{
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(qMax(dialog.width(), 760), qMax(dialog.height(), 480));
}

} // namespace

QString FileDialogs::openFile(QWidget *parent, const QString &filter)
{
    QFileDialog dialog(parent, QString(), m_lastFolder, qtFilter(filter));
    roomForNames(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    const QString path = dialog.selectedFiles().first();
    m_lastFolder = QFileInfo(path).absolutePath();
    return path;
}

QString FileDialogs::saveFile(QWidget *parent, const QString &filter, const QString &defaultSuffix)
{
    QFileDialog dialog(parent, QString(), m_lastFolder, qtFilter(filter));
    roomForNames(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    const QString path = dialog.selectedFiles().first();
    m_lastFolder = QFileInfo(path).absolutePath();
    return path;
}

SystemTray::SystemTray(QObject *parent) : TrayPort(parent)
{}

SystemTray::~SystemTray()
{
    delete m_icon;
}

bool SystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::showIcon(const QIcon &icon, const QString &tip)
{
    if (!m_icon) {
        m_icon = new QSystemTrayIcon;
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is the left button, Context the right one; hovering only shows the tip.
            // Hiding the icon destroys the toolkit's tray window, which is still delivering this
            // very mouse event: the restore waits until that delivery is over.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                QMetaObject::invokeMethod(this, &TrayPort::restoreRequested, Qt::QueuedConnection);
        });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    m_icon->show();
}

void SystemTray::removeIcon()
{
    if (m_icon)
        m_icon->hide();
}

bool SystemTray::isShown() const
{
    return m_icon && m_icon->isVisible();
}

// Drawn rather than shipped as a bitmap: a blue speech bubble with three dots.
QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(s * 0.06, s * 0.10, s * 0.88, s * 0.62), s * 0.16, s * 0.16);
    QPainterPath tail;
    tail.moveTo(s * 0.24, s * 0.66);
    tail.lineTo(s * 0.18, s * 0.92);
    tail.lineTo(s * 0.46, s * 0.70);
    tail.closeSubpath();
    bubble = bubble.united(tail);
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, QColor(0x3b, 0x8e, 0xde));
    fill.setColorAt(1, QColor(0x1c, 0x4f, 0x9c));
    p.setPen(QPen(QColor(0x12, 0x33, 0x66), qMax(1.0, s / 32)));
    p.setBrush(fill);
    p.drawPath(bubble);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal r = s * 0.07;
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(s * (0.30 + 0.20 * i), s * 0.41), r, r);
    return pixmap;
}

namespace {

// A column of captions (labels of one parent at one left edge) reads as one: each takes the
// smallest size any of them needed.
void evenColumns(const QList<QWidget *> &widgets)
{
    QHash<QPair<QWidget *, int>, qreal> smallest;
    QList<QLabel *> labels;
    for (QWidget *w : widgets) {
        auto *label = qobject_cast<QLabel *>(w);
        if (!label || label->wordWrap() || label->text().isEmpty())
            continue;
        labels.append(label);
        const QPair<QWidget *, int> column {label->parentWidget(), label->x()};
        const qreal size = label->font().pointSizeF();
        smallest.insert(column, qMin(smallest.value(column, size), size));
    }
    for (QLabel *label : std::as_const(labels)) {
        const qreal size = smallest.value({label->parentWidget(), label->x()});
        if (label->font().pointSizeF() > size) {
            QFont font = label->font();
            font.setPointSizeF(size);
            label->setFont(font);
        }
    }
}

} // namespace

void fitCaptions(QWidget *root)
{
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        QString text;
        int margin = 0;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->wordWrap() || !label->pixmap().isNull())
                continue;
            text = label->text();
        } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
            text = check->text();
            margin = 22;
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = button->text();
            margin = 10;
        } else {
            continue;
        }
        text.remove(QLatin1Char('&'));
        if (text.isEmpty())
            continue;
        QFont font = w->font();
        const QStringList lines = text.split(QLatin1Char('\n'));
        auto widest = [&lines](const QFont &f) {
            int most = 0;
            for (const QString &line : lines)
                most = qMax(most, QFontMetrics(f).horizontalAdvance(line));
            return most;
        };
        while (widest(font) + margin > w->width() && font.pointSizeF() > 6.0)
            font.setPointSizeF(font.pointSizeF() - 0.5);
        if (font != w->font())
            w->setFont(font);
    }
    evenColumns(widgets);
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace gui
