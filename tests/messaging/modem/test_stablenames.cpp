// The stable names of serial ports, on a folder of links laid out as udev lays out /dev/serial: by-id
// first, by-path for what by-id does not name, links that lead nowhere left out, and the name of a port
// found whichever way the port is spelt.
#include "messaging/modem/stablenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

#ifdef Q_OS_UNIX
class StableNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir root(m_dir.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("dev")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("serial/by-id")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("serial/by-path")));
        for (const char *tty : {"ttyUSB0", "ttyUSB1", "ttyUSB2"}) {
            QFile f(device(QString::fromLatin1(tty)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    QString device(const QString &name) const { return m_dir.filePath(QStringLiteral("dev/") + name); }
    QString root() const { return m_dir.filePath(QStringLiteral("serial")); }
    QString link(const QString &folder, const QString &name, const QString &target)
    {
        const QString path = QDir(root()).filePath(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(QFile::link(target, path));
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(StableNames, ByIdFirstThenByPathForWhatByIdLacks)
{
    const QString huawei = link(QStringLiteral("by-id"), QStringLiteral("usb-HUAWEI_E173_1-if00-port0"),
                                device(QStringLiteral("ttyUSB2")));
    const QString socket = link(QStringLiteral("by-path"),
                                QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0"),
                                device(QStringLiteral("ttyUSB2")));
    const QString other = link(QStringLiteral("by-path"),
                               QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0-port0"),
                               device(QStringLiteral("ttyUSB0")));
    link(QStringLiteral("by-id"), QStringLiteral("usb-gone-if00"), device(QStringLiteral("ttyUSB9")));
    Q_UNUSED(socket);

    const QList<sms::StableName> names = sms::stablePortNames(root());
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names.at(0).link, huawei);
    EXPECT_EQ(names.at(0).device, QFileInfo(device(QStringLiteral("ttyUSB2"))).canonicalFilePath());
    EXPECT_EQ(names.at(1).link, other);

    EXPECT_EQ(sms::stableNameFor(device(QStringLiteral("ttyUSB2")), root()), huawei);
    EXPECT_EQ(sms::stableNameFor(device(QStringLiteral("ttyUSB0")), root()), other);
    EXPECT_EQ(sms::stableNameFor(device(QStringLiteral("ttyUSB1")), root()),
              device(QStringLiteral("ttyUSB1")))
        << "a port without a stable name keeps its own";
    EXPECT_EQ(sms::stableNameFor(huawei, root()), huawei) << "a stable name is its own";
    EXPECT_EQ(sms::stableNameFor(QStringLiteral("demo"), root()), QStringLiteral("demo"));
}

TEST_F(StableNames, TheNameFollowsTheModemToItsNewPort)
{
    const QString name = link(QStringLiteral("by-id"), QStringLiteral("usb-Brenvik_BMS-1_1-if00"),
                              device(QStringLiteral("ttyUSB2")));
    ASSERT_EQ(sms::stableNameFor(device(QStringLiteral("ttyUSB2")), root()), name);
    // Unplugged and back as ttyUSB0: udev moves the link.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(QFile::link(device(QStringLiteral("ttyUSB0")), name));
    EXPECT_EQ(sms::portDevice(name), QFileInfo(device(QStringLiteral("ttyUSB0"))).canonicalFilePath());
    EXPECT_EQ(sms::stableNameFor(device(QStringLiteral("ttyUSB0")), root()), name);
    EXPECT_EQ(sms::stableNameFor(device(QStringLiteral("ttyUSB2")), root()),
              device(QStringLiteral("ttyUSB2")));
}

TEST_F(StableNames, NoFolderMeansNoNames)
{
    EXPECT_TRUE(sms::stablePortNames(m_dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_EQ(sms::stableNameFor(QStringLiteral("/dev/ttyUSB0"), m_dir.filePath(QStringLiteral("missing"))),
              QStringLiteral("/dev/ttyUSB0"));
}
#endif

} // namespace
