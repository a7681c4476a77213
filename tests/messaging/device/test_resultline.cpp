// The result line a run shows for each number and operation.
#include "messaging/device/resultline.h"
#include "messaging/device/smsdevice.h"

#include <gtest/gtest.h>

TEST(ResultLine, FormsTheThreeLines)
{
    struct Case
    {
        int code;
        bool sending;
        int reference;
        const char *description;
        const char *line;
    };
    const Case cases[] = {
        {0, true, 7, "", "SUCCESS, MessageReference = 7"},
        {23140, true, 0, "", "SUCCESS"},
        {0, false, 7, "", "SUCCESS"},
        {23140, false, 3, "", "SUCCESS"},
        {24500, true, 9, "Unknown error", "ERROR 24500 : Unknown error"},
        {-5, false, 0, "odd", "ERROR -5 : odd"},
        {1, true, 0, "", "ERROR 1 : "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sendrun::formatResult(c.code, c.sending, c.reference, QString::fromUtf8(c.description)),
                  QString::fromUtf8(c.line))
            << c.code;
}

TEST(ResultLine, DescriptionComesFromGsmIn)
{
    GsmOut out;
    GsmIn in;
    out.SetDevice(QString()); // no device chosen: an error the component describes
    out.Send();
    int code = 0;
    const QString line = sendrun::GetResult(out, in, sendrun::ResultFrom::Out, sendrun::ResultOf::Other,
                                            &code);
    EXPECT_NE(code, 0);
    EXPECT_EQ(line, QStringLiteral("ERROR %1 : %2").arg(code).arg(in.GetErrorDescription(code)));
}
